// SPDX-License-Identifier: Apache-2.0
// A host's whole life with the Tarvex module, as a camera application lives
// it: load the module at run time, look up its exports, ask its name and
// line defaults, create a driver for one camera, give it its address, send
// commands, run a short preset tour, release the driver and unload.
//
// Usage: example_host [MODULE]
// Without MODULE it loads the module its build was configured with. The
// frames go to standard output instead of a serial line. example_host.c is
// the same host written in C.
#include <cstdio>

#include "module_loader.h"
#include "tarvex/tarvex.h"
#include "tarvex/tarvex_codes.h"

#ifndef TARVEX_EXAMPLE_MODULE
#define TARVEX_EXAMPLE_MODULE "./Tarvex.so"
#endif

namespace {

// The host's send function. It is entered from the thread that calls
// Control and, during a tour, from the driver's worker, possibly at the
// same time: one printf per frame keeps the lines whole. It must not throw.
int PrintFrame(CXDrv*, int channel, const unsigned char* frame, int length, int) {
  char text[3 * 7 + 1] = "";
  for (int i = 0; i < length && i < 7; ++i) std::snprintf(text + 3 * i, 4, " %02X", frame[i]);
  std::printf("  channel %d:%s\n", channel, text);
  std::fflush(stdout);
  return 0;
}

// The five exports, each looked up by name.
struct Exports {
  FactroyCXDrvFn factory;
  GetDrvInfoFn getDrvInfo;
  GetConnectTypeFn getConnectType;
  GetDefaultComParamFn getDefaultComParam;
  GetUsertypeParamFn getUsertypeParam;
};

template <typename Fn>
bool Find(void* module, const char* name, Fn& out) {
  char reason[512];
  ExampleFunction function = ExampleFindExport(module, name, reason, sizeof reason);
  if (function == nullptr) {
    std::fprintf(stderr, "example_host: %s\n", reason);
    return false;
  }
  out = reinterpret_cast<Fn>(function);
  return true;
}

bool FindExports(void* module, Exports& exports) {
  return Find(module, "FactroyCXDrv", exports.factory) &&
         Find(module, "GetDrvInfo", exports.getDrvInfo) &&
         Find(module, "GetConnectType", exports.getConnectType) &&
         Find(module, "GetDefaultComParam", exports.getDefaultComParam) &&
         Find(module, "GetUsertypeParam", exports.getUsertypeParam);
}

void ShowModule(const Exports& exports) {
  char name[128];  // the name is at most 128 bytes with its terminator
  exports.getDrvInfo(name, nullptr, nullptr);
  ComParam line;
  exports.getDefaultComParam(&line);
  std::printf("name: %s\n", name);
  const int kind = exports.getConnectType();
  std::printf("connection kind: %d%s\n", kind, kind == 1 ? " (serial line)" : "");
  std::printf("line: %u bit/s, parity %c, %u data bits, %u stop bit\n",
              static_cast<unsigned>(line.baudRate), line.parity,
              static_cast<unsigned>(line.dataBits), static_cast<unsigned>(line.stopBits));
  std::printf("user type: %d\n", exports.getUsertypeParam(0, 0, 0, 0));
}

void SendCommands(CXDrv* camera) {
  std::printf("code 1 (up):\n");
  camera->Control(TARVEX_CODE_UP, nullptr, 0);
  // Code 160 saves the speed in ini/PTZ.ini when the folder ini exists
  // below the working directory, and sends the move again at the new speed.
  unsigned char speed[2] = {0x32, 0x64};
  std::printf("code 160 (speed 0x6432):\n");
  camera->Control(TARVEX_CODE_SET_SPEED, speed, 2);
  std::printf("code 16 (stop):\n");
  camera->Control(TARVEX_CODE_STOP, nullptr, 0);
  unsigned char preset[4] = {3, 0, 0, 0};
  std::printf("code 25 (recall preset 3):\n");
  camera->Control(TARVEX_CODE_PRESET_RECALL, preset, 4);
  const auto* speedWord = static_cast<const uint16_t*>(camera->GetParam(1, 0));
  std::printf("speed word: 0x%04X\n", static_cast<unsigned>(*speedWord));
}

// Preset 3 for 1 s, then preset 7 for 0 s, round and round: preset 3 after
// about 41 ms, then 7 and 3 together a second later.
void RunTour(CXDrv* camera) {
  unsigned char list[] = {
      2, /*preset, speed low, speed high, dwell s*/ 3, 0x10, 0x20, 1, 7, 0x4E, 0x4E, 0};
  std::printf("code 161 (tour of presets 3 and 7):\n");
  const int result = camera->Control(TARVEX_CODE_TOUR_START, list, sizeof list);
  if (result != TARVEX_OK) {
    std::printf("  no tour: result %d\n", result);
    return;
  }
  const auto* thread = static_cast<void* const*>(camera->GetParam(2, 0));
  std::printf("  tour worker running: %s\n", *thread != nullptr ? "yes" : "no");
  ExampleSleep(1300);
  camera->Control(TARVEX_CODE_TOUR_STOP, nullptr, 0);
  std::printf("code 162 (tour stopped): worker running: %s\n", *thread != nullptr ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : TARVEX_EXAMPLE_MODULE;
  char reason[512];
  void* module = ExampleLoadModule(path, reason, sizeof reason);
  if (module == nullptr) {
    std::fprintf(stderr, "example_host: cannot load the module: %s\n", reason);
    return 1;
  }
  Exports exports{};
  if (!FindExports(module, exports)) {
    ExampleUnloadModule(module, reason, sizeof reason);
    return 1;
  }
  ShowModule(exports);

  // Camera 5 (its key in ini/PTZ.ini), which sends through PrintFrame.
  CXDrv* camera = nullptr;
  if (exports.factory(&camera, 5, 0, PrintFrame, 0) == nullptr) {
    std::fprintf(stderr, "example_host: no memory for a driver\n");
    ExampleUnloadModule(module, reason, sizeof reason);
    return 1;
  }
  camera->SetAddress(/*channel=*/5, /*address=*/0x17, 0);
  SendCommands(camera);
  RunTour(camera);

  // Every driver is released before the module is unloaded.
  camera->Release();
  if (ExampleUnloadModule(module, reason, sizeof reason) != 0) {
    std::fprintf(stderr, "example_host: cannot unload the module: %s\n", reason);
    return 1;
  }
  std::printf("driver released, module unloaded\n");
  return 0;
}
