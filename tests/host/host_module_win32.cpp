// SPDX-License-Identifier: Apache-2.0
// The host's loader calls on Windows: LoadLibraryA, GetProcAddress,
// FreeLibrary.
#include <cstdlib>
#include <string>

#include "host_module.h"
#include "windows_lean.h"

namespace host {

Module::Module(const std::string& path) : handle_(LoadLibraryA(path.c_str())) {}

Module::~Module() { Unload(); }

void* Module::Find(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool Module::Unload() {
  if (handle_ == nullptr) return true;
  bool ok = FreeLibrary(static_cast<HMODULE>(handle_)) != FALSE;
  handle_ = nullptr;
  return ok;
}

std::string ModulePath() {
  const char* path = std::getenv("TARVEX_MODULE");
  std::string windows = path != nullptr ? path : "Tarvex.dll";
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

void* LoadBaseOf(void* address) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module)) return nullptr;
  return module;
}

bool IsMapped(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

}  // namespace host
