// SPDX-License-Identifier: Apache-2.0
// Preset tours started, replaced and stopped in arbitrary order, with
// arbitrary blocks, under the sanitizers, on the thread layer's fake clock
// (dwells and the stop pause cost no real time). The input is a run of
// operations, each an operation byte and its arguments:
//
//   0 start: a count byte c, then c entries of 4 bytes (the block is made
//     exactly 1 + 4c bytes, so that a read past it is caught)
//   1 stop (code 162)
//   2 advance the fake clock by (byte x 50) ms
//   3 a host frame code (byte % 28) on this thread, beside the worker
//   4 release the driver and make a new one
//   5 start with an empty block (code 161 with count 0)
//
// Every frame is whole (sync, checksum, length 7, value 100); a tour frame
// is a preset recall of a preset some list of this driver held, and comes
// no sooner than 41 ms of fake time after the worker started; none comes
// once StopTour or Release has returned; the results and the worker handle
// are as the tour's states say.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "fuzz_check.h"
#include "platform/testing.h"
#include "tarvex/tarvex.h"

namespace {

namespace clock = tarvex::platform::testing;

pthread_t hostThread;
std::mutex allowedMutex;
std::bitset<256> allowedPresets;  // presets of every list of this driver
std::atomic<bool> tourMayRun{false};
std::atomic<uint64_t> fakeSinceWorkerStart{0};
std::atomic<long> tourFrames{0};

int TARVEX_CDECL Check(CXDrv*, int, const unsigned char* f, int length, int value) {
  FUZZ_CHECK(length == 7 && value == 100);
  FUZZ_CHECK(f[0] == 0xEB);
  FUZZ_CHECK(f[6] == static_cast<uint8_t>(f[1] + f[2] + f[3] + f[4] + f[5]));
  if (!pthread_equal(pthread_self(), hostThread)) {
    FUZZ_CHECK(tourMayRun.load());
    FUZZ_CHECK(fakeSinceWorkerStart.load() >= 41);
    FUZZ_CHECK(f[2] == 0x82 && f[4] == 0 && f[5] == 0);
    std::lock_guard<std::mutex> hold(allowedMutex);
    FUZZ_CHECK(allowedPresets.test(f[3]));
    ++tourFrames;
  }
  return 0;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Tour {
  CXDrv* driver = nullptr;
  bool running = false;
  bool anyZeroDwell = false;  // a worker that never rests

  void* Handle() const { return *static_cast<void**>(driver->GetParam(2, 0)); }

  // Waits a little for the worker to settle into a wait of the fake clock,
  // so that the next operation meets it there; a worker that runs through
  // zero dwells never settles, and one inside a step is left to it.
  void Settle() const {
    if (!running || anyZeroDwell) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (clock::IdleFakeWaiters() == 0 && std::chrono::steady_clock::now() < until) {
      sched_yield();
    }
  }

  void Start(Input& in) {
    const uint8_t count = in.Next();
    auto* block = new uint8_t[1 + 4 * size_t{count}];
    block[0] = count;
    bool zeroDwell = false;
    for (int i = 0; i < count; ++i) {
      for (int b = 0; b < 4; ++b) block[1 + 4 * i + b] = in.Next();
      zeroDwell = zeroDwell || block[4 + 4 * i] == 0;
    }
    if (count > 0) {
      std::lock_guard<std::mutex> hold(allowedMutex);
      for (int i = 0; i < count; ++i) allowedPresets.set(block[1 + 4 * i]);
    }
    if (count > 0 && !running) {
      fakeSinceWorkerStart = 0;
      tourMayRun = true;
      anyZeroDwell = false;
    }
    const int result = driver->Control(161, block, 1 + 4 * count);
    delete[] block;
    if (count == 0) {
      FUZZ_CHECK(result == TARVEX_TOUR_EMPTY);
      FUZZ_CHECK((Handle() != nullptr) == running);
      return;
    }
    FUZZ_CHECK(result == TARVEX_OK);
    FUZZ_CHECK(Handle() != nullptr);
    running = true;
    anyZeroDwell = anyZeroDwell || zeroDwell;
    Settle();
  }

  void Stop() {
    FUZZ_CHECK(driver->Control(162, nullptr, 0) == TARVEX_OK);
    tourMayRun = false;
    FUZZ_CHECK(Handle() == nullptr);
    running = false;
  }

  void Advance(uint32_t milliseconds) {
    fakeSinceWorkerStart += milliseconds;
    clock::AdvanceFakeClock(milliseconds);
    Settle();
  }

  void Create() {
    FUZZ_CHECK(FactroyCXDrv(&driver, 9, 0, &Check, 0) != nullptr);
    driver->SetAddress(1, 0x21, 0);
    std::lock_guard<std::mutex> hold(allowedMutex);
    allowedPresets.reset();
  }

  void Release() {
    driver->Release();
    tourMayRun = false;
    running = false;
    driver = nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    hostThread = pthread_self();
    clock::UseFakeClock(true);
    return true;
  }();
  (void)ready;
  Input in(data, size);
  Tour tour;
  tour.Create();
  for (int op = 0; op < 64 && !in.empty(); ++op) {
    switch (in.Next() % 6) {
      case 0:
        tour.Start(in);
        break;
      case 1:
        tour.Stop();
        break;
      case 2:
        tour.Advance(in.Next() * 50u);
        break;
      case 3:
        FUZZ_CHECK(tour.driver->Control(in.Next() % 28, &tour, 4) <= 1);
        break;
      case 4:
        tour.Release();
        tour.Create();
        break;
      default: {
        uint8_t empty = 0;
        FUZZ_CHECK(tour.driver->Control(161, &empty, 1) == TARVEX_TOUR_EMPTY);
        break;
      }
    }
  }
  tour.Release();
  return 0;
}
