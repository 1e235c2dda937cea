// SPDX-License-Identifier: Apache-2.0
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <fstream>

#include "host/elf_note.h"
#include "host/module_library.h"

namespace tarvex::cli::platform {

const char* ModuleFileName() { return "Tarvex.so"; }

void* OpenLibrary(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
    // dlerror() starts with the path, which the caller names already.
    const std::string prefix = path + ": ";
    if (error->rfind(prefix, 0) == 0) error->erase(0, prefix.size());
  }
  return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::string ModuleFileVersion(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return file ? ElfVersionNote(file) : std::string();
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  const std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace tarvex::cli::platform
