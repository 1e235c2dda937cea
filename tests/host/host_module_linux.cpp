// SPDX-License-Identifier: Apache-2.0
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host_module.h"

namespace host {

Module::Module(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

Module::~Module() { Unload(); }

void* Module::Find(const char* name) const { return dlsym(handle_, name); }

bool Module::Unload() {
  if (handle_ == nullptr) return true;
  bool ok = dlclose(handle_) == 0;
  handle_ = nullptr;
  return ok;
}

std::string ModulePath() {
  const char* path = std::getenv("TARVEX_MODULE");
  return path != nullptr ? path : "Tarvex.so";
}

void* LoadBaseOf(void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

bool IsMapped(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string wanted = real != nullptr ? real : path;
  std::free(real);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= wanted.size() &&
        line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace host
