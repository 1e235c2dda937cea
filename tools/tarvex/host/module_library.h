// SPDX-License-Identifier: Apache-2.0
// Loading the module at run time: the one piece of the host that differs by
// platform (dlopen on POSIX, LoadLibrary on Windows).
#ifndef TARVEX_TOOLS_MODULE_LIBRARY_H
#define TARVEX_TOOLS_MODULE_LIBRARY_H

#include <string>

namespace tarvex::cli::platform {

// "Tarvex.so" or "Tarvex.dll".
const char* ModuleFileName();

// Loads the library at `path`; null and the system's reason in *error when
// it cannot.
void* OpenLibrary(const std::string& path, std::string* error);
// The address of an exported function, null when the library lacks it.
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

// The version that the module file at `path` carries, read from the file
// (Linux: its ELF version note; Windows: its version resource, as a.b.c.d);
// empty when it has none or cannot be read.
std::string ModuleFileVersion(const std::string& path);

// The directory of the running executable, with a trailing separator; empty
// when it cannot be found.
std::string ExecutableDirectory();

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_MODULE_LIBRARY_H
