/* SPDX-License-Identifier: Apache-2.0 */
/* The example hosts' loader on Windows: LoadLibraryA, GetProcAddress and
   the system's message for GetLastError. */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <windows.h>

#include "module_loader.h"

/* "PATH: the system's message" (without its line break). */
static void Reason(char* reason, size_t size, const char* what) {
  char message[256] = "";
  const DWORD code = GetLastError();
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                code, 0, message, sizeof message, NULL);
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r'))
    message[--length] = '\0';
  if (length == 0) snprintf(message, sizeof message, "error %lu", (unsigned long)code);
  snprintf(reason, size, "%s: %s", what, message);
}

void* ExampleLoadModule(const char* path, char* reason, size_t size) {
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) Reason(reason, size, path);
  return (void*)module;
}

ExampleFunction ExampleFindExport(void* module, const char* name, char* reason, size_t size) {
  FARPROC address = GetProcAddress((HMODULE)module, name);
  if (address == NULL) Reason(reason, size, name);
  return (ExampleFunction)address;
}

int ExampleUnloadModule(void* module, char* reason, size_t size) {
  if (FreeLibrary((HMODULE)module)) return 0;
  Reason(reason, size, "FreeLibrary");
  return -1;
}

void ExampleSleep(unsigned milliseconds) { Sleep(milliseconds); }
