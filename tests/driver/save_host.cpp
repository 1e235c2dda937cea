// SPDX-License-Identifier: Apache-2.0
// A host that saves one camera's speed again and again through code 160 and
// reads each save back through a new driver, as another program would see
// it. Run by the settings tests as other users (setpriv), beside other
// copies of itself.
//
// Usage: save_host MODULE CAMERA COUNT [MILLISECONDS]
// Saves COUNT values, or as many as fit in MILLISECONDS. Prints "lost L of
// N": of the N saves made, those whose value was not in the file right
// after them (another process's save put an older file back, or the save
// did not happen). Status 0 when it ran, 2 when the module did not load.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host_module.h"

namespace {

int IgnoreFrame(host::Driver*, int, const unsigned char*, int, int) { return 0; }

host::Driver* Create(host::FactoryFn factory, unsigned camera) {
  host::Driver* driver = nullptr;
  factory(&driver, camera, 0, IgnoreFrame, 0);
  return driver;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: save_host MODULE CAMERA COUNT [MILLISECONDS]\n");
    return 2;
  }
  host::Module module(argv[1]);
  auto factory = module.Get<host::FactoryFn>("FactroyCXDrv");
  if (factory == nullptr) return 2;
  const auto camera = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const int count = std::atoi(argv[3]);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(argc == 5 ? std::atoi(argv[4]) : 3600000);
  host::Driver* saver = Create(factory, camera);
  if (saver == nullptr) return 2;
  int lost = 0;
  int made = 0;
  for (int n = 1; n <= count && std::chrono::steady_clock::now() < until; ++n) {
    made = n;
    unsigned char speed[2] = {static_cast<unsigned char>(n & 0xFF),
                              static_cast<unsigned char>(n >> 8)};
    saver->Control(160, speed, 2);
    host::Driver* reader = Create(factory, camera);
    if (reader == nullptr) return 2;
    lost += *static_cast<uint16_t*>(reader->GetParam(1, 0)) != n;
    reader->Release();
  }
  saver->Release();
  std::printf("lost %d of %d\n", lost, made);
  return 0;
}
