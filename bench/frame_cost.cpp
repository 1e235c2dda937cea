// SPDX-License-Identifier: Apache-2.0
// What a frame costs in instructions: Control through the table of the
// loaded module, against a 7-byte frame filled on the stack in this program,
// both handed to the same SendProc in another file, one that only counts. Run under callgrind by
// frame_cost.sh, which counts only what runs inside Measure().
//
// Usage: frame_cost MODULE CASE CALLS
//   CASE: baseline, move (code 1), stop (code 16) or preset (code 25 with a
//   4-byte preset number, as the tour sends it)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hand_filled_frame.h"
#include "send_sink.h"
#include "tarvex/tarvex.h"

namespace {

using tarvex::bench::CountSend;

// Code 1's frame filled by hand, as frame_bench's BM_HandFilledFrame fills
// it: from a speed and an address the compiler cannot know, handed to the
// SendProc through a pointer, as any driver holds it.
[[gnu::noinline]] void MeasureBaseline(long calls) {
  uint16_t speed = 0x4E4E;
  uint32_t addressWord = 5u << 16 | 0x17;
  CXDrv* driver = nullptr;
  SendProc send = &CountSend;
  benchmark::DoNotOptimize(driver);
  benchmark::DoNotOptimize(send);
  for (long i = 0; i < calls; ++i) {
    benchmark::DoNotOptimize(speed);
    benchmark::DoNotOptimize(addressWord);
    tarvex::bench::SendHandFilledFrame(send, driver, speed, addressWord);
  }
}

// Control through the driver's table, as BM_ControlMovement calls it.
[[gnu::noinline]] void MeasureModule(CXDrv* driver, int code, void* param, long calls) {
  for (long i = 0; i < calls; ++i) {
    benchmark::DoNotOptimize(driver);
    driver->Control(code, param, 4);
  }
}

int CodeOf(const char* name) {
  if (std::strcmp(name, "move") == 0) return 1;
  if (std::strcmp(name, "stop") == 0) return 16;
  if (std::strcmp(name, "preset") == 0) return 25;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: frame_cost MODULE baseline|move|stop|preset CALLS\n");
    return 2;
  }
  const long calls = std::strtol(argv[3], nullptr, 10);
  if (std::strcmp(argv[2], "baseline") == 0) {
    MeasureBaseline(calls);
  } else {
    const int code = CodeOf(argv[2]);
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (code == 0 || module == nullptr) {
      std::fprintf(stderr, "frame_cost: %s\n", code == 0 ? "unknown case" : dlerror());
      return 2;
    }
    auto factory = reinterpret_cast<FactroyCXDrvFn>(dlsym(module, "FactroyCXDrv"));
    CXDrv* driver = nullptr;
    factory(&driver, 5, 0, &CountSend, 0);
    driver->SetAddress(5, 0x17, 0);
    int32_t preset = 42;
    MeasureModule(driver, code, &preset, calls);
    driver->Release();
    dlclose(module);
  }
  if (tarvex::bench::SinkFrames() != static_cast<unsigned long>(calls)) {
    std::fprintf(stderr, "frame_cost: %lu frames for %ld calls\n", tarvex::bench::SinkFrames(),
                 calls);
    return 1;
  }
  return 0;
}
