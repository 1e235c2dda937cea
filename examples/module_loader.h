// SPDX-License-Identifier: Apache-2.0
/* Loading the module at run time: the one part of the example hosts that
   differs by system (dlopen on Linux, LoadLibraryA on Windows; one file per
   system, module_loader_<system>.c, picked by CMakeLists.txt). C, so that
   both examples use it. */
#ifndef TARVEX_EXAMPLE_MODULE_LOADER_H
#define TARVEX_EXAMPLE_MODULE_LOADER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any function's address; the caller casts it to the export's type. */
typedef void (*ExampleFunction)(void);

/* Loads the module at path; NULL, with the system's reason (naming the
   path) in reason, when it cannot. */
void* ExampleLoadModule(const char* path, char* reason, size_t size);
/* The export's address; NULL with the reason when the module lacks it. */
ExampleFunction ExampleFindExport(void* module, const char* name, char* reason, size_t size);
/* 0 when the module was unloaded, else -1 with the reason. */
int ExampleUnloadModule(void* module, char* reason, size_t size);
void ExampleSleep(unsigned milliseconds);

#ifdef __cplusplus
}
#endif

#endif
