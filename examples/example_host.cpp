// A minimal host: loads the module at run time, as a camera application does,
// and prints the frames of a short session.
//
// Usage: example_host [MODULE]       a few commands and their frames
//        example_host tour [MODULE]  a 2.5 s preset tour, each frame with its
//                                    time since the tour started
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tarvex/tarvex.h"

namespace {

int PrintFrame(CXDrv*, int channel, const unsigned char* frame, int length, int) {
  std::printf("  channel %d:", channel);
  for (int i = 0; i < length; ++i) std::printf(" %02X", frame[i]);
  std::printf("\n");
  return 0;
}

using Clock = std::chrono::steady_clock;
Clock::time_point tourStart;

int PrintTimedFrame(CXDrv*, int channel, const unsigned char* frame, int length, int) {
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tourStart);
  char line[64];
  int used = std::snprintf(
      line, sizeof line, "  %5lld ms  channel %d:", static_cast<long long>(since.count()), channel);
  for (int i = 0; i < length && used < 60; ++i) {
    used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " %02X", frame[i]);
  }
  // One write per frame: tour frames come from the driver's worker thread.
  std::printf("%s\n", line);
  std::fflush(stdout);
  return 0;
}

void RunSession(CXDrv* camera) {
  unsigned char speed[2] = {0x32, 0x64};
  unsigned char preset[4] = {3, 0, 0, 0};
  std::printf("code 1 (up):\n");
  camera->Control(1, nullptr, 0);
  std::printf("code 160 (speed 0x6432, the move re-sent):\n");
  camera->Control(160, speed, 2);
  std::printf("code 16 (stop):\n");
  camera->Control(16, nullptr, 0);
  std::printf("code 25 (recall preset 3):\n");
  camera->Control(25, preset, 4);
}

// Preset 3 at speed 0x2010 for 1 s, then preset 7 at 0x4E4E for 0 s, round
// and round: 3 after about 41 ms, then 7 and 3 together every second.
void RunTour(CXDrv* camera) {
  unsigned char block[] = {2, 3, 0x10, 0x20, 1, 7, 0x4E, 0x4E, 0};
  std::printf("code 161 (tour: preset 3 for 1 s, preset 7 for 0 s):\n");
  tourStart = Clock::now();
  const int result = camera->Control(161, block, sizeof block);
  if (result != 0) {
    std::printf("  no tour: result %d\n", result);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const Clock::time_point stopping = Clock::now();
  camera->Control(162, nullptr, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping);
  std::printf("code 162 (stop the tour): took %lld ms\n", static_cast<long long>(took.count()));
}

std::string ModuleBesideExecutable() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./Tarvex.so";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + "Tarvex.so";
}

template <typename Fn>
Fn Find(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

}  // namespace

int main(int argc, char** argv) {
  const bool tour = argc > 1 && std::strcmp(argv[1], "tour") == 0;
  const int moduleArg = tour ? 2 : 1;
  const std::string path = argc > moduleArg ? argv[moduleArg] : ModuleBesideExecutable();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto getDrvInfo = Find<GetDrvInfoFn>(module, "GetDrvInfo");
  auto factory = Find<FactroyCXDrvFn>(module, "FactroyCXDrv");
  if (getDrvInfo == nullptr || factory == nullptr) {
    std::fprintf(stderr, "%s lacks the driver exports\n", path.c_str());
    return 1;
  }
  char name[128];
  getDrvInfo(name, nullptr, nullptr);
  std::printf("%s\n", name);

  CXDrv* camera = nullptr;
  factory(&camera, 5, 0, tour ? PrintTimedFrame : PrintFrame, 0);
  if (camera == nullptr) return 1;
  camera->SetAddress(5, 0x17, 0);
  if (tour) {
    RunTour(camera);
  } else {
    RunSession(camera);
  }
  camera->Release();
  dlclose(module);
  return 0;
}
