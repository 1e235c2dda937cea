#include "module_library.h"
#include "win32/windows_lean.h"

namespace tarvex::cli::platform {

const char* ModuleFileName() { return "Tarvex.dll"; }

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) *error = SystemMessage(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  const std::string exe(path, n);
  return exe.substr(0, exe.find_last_of("\\/") + 1);
}

}  // namespace tarvex::cli::platform
