// SPDX-License-Identifier: Apache-2.0
// The module's own handle and its string resources.
#ifndef TARVEX_PLATFORM_MODULE_HANDLE_H
#define TARVEX_PLATFORM_MODULE_HANDLE_H

namespace tarvex::platform {

// Loads string resource `id` of `instance` into buffer (at most `size` bytes
// with the terminating zero), in the calling thread's user-interface
// language, as 8-bit text. Returns the number of bytes written before the
// terminator, 0 when there is no such string.
int LoadModuleString(void* instance, unsigned id, char* buffer, int size) noexcept;

}  // namespace tarvex::platform

#endif  // TARVEX_PLATFORM_MODULE_HANDLE_H
