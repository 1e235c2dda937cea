// SPDX-License-Identifier: Apache-2.0
// The display name from the module's string table (Tarvex.rc). The loader
// picks the language from the calling thread's user-interface language and
// converts the text to the process's ANSI code page.
#include "platform/module_handle.h"
#include "windows_lean.h"

namespace tarvex::platform {

int LoadModuleString(void* instance, unsigned id, char* buffer, int size) noexcept {
  return LoadStringA(static_cast<HINSTANCE>(instance), id, buffer, size);
}

}  // namespace tarvex::platform
