// SPDX-License-Identifier: Apache-2.0
// The Windows entry point. The loader calls it with the module's handle; the
// work of the attach is OnProcessAttach, shared with the other platforms.
#include "module/module.h"
#include "windows_lean.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return tarvex::OnProcessAttach(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
    default:
      return TRUE;
  }
}
