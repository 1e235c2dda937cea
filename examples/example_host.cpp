// A minimal host: loads the module at run time, as a camera application does,
// and prints the frames of a short session. Usage: example_host [MODULE]
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tarvex/tarvex.h"

namespace {

int PrintFrame(CXDrv*, int channel, const unsigned char* frame, int length, int) {
  std::printf("  channel %d:", channel);
  for (int i = 0; i < length; ++i) std::printf(" %02X", frame[i]);
  std::printf("\n");
  return 0;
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
  const std::string path = argc > 1 ? argv[1] : ModuleBesideExecutable();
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
  factory(&camera, 5, 0, PrintFrame, 0);
  if (camera == nullptr) return 1;
  camera->SetAddress(5, 0x17, 0);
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
  camera->Release();
  dlclose(module);
  return 0;
}
