/* SPDX-License-Identifier: Apache-2.0 */
/* The example hosts' loader on Linux: dlopen, dlsym and dlerror. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "module_loader.h"

static void Reason(char* reason, size_t size, const char* text) {
  snprintf(reason, size, "%s", text != NULL ? text : "unknown error");
}

void* ExampleLoadModule(const char* path, char* reason, size_t size) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) Reason(reason, size, dlerror());
  return module;
}

ExampleFunction ExampleFindExport(void* module, const char* name, char* reason, size_t size) {
  /* dlsym's own result cannot tell a missing symbol from one whose value is
     null: dlerror() can. */
  void* symbol;
  const char* error;
  ExampleFunction function = NULL;
  dlerror();
  symbol = dlsym(module, name);
  error = dlerror();
  if (error != NULL) {
    Reason(reason, size, error);
    return NULL;
  }
  /* ISO C has no cast from an object pointer to a function pointer; POSIX
     guarantees that the bytes are the function's address. */
  memcpy(&function, &symbol, sizeof function);
  return function;
}

int ExampleUnloadModule(void* module, char* reason, size_t size) {
  if (dlclose(module) == 0) return 0;
  Reason(reason, size, dlerror());
  return -1;
}

void ExampleSleep(unsigned milliseconds) {
  struct timespec rest;
  rest.tv_sec = (time_t)(milliseconds / 1000);
  rest.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  while (nanosleep(&rest, &rest) != 0) {
  }
}
