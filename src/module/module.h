// SPDX-License-Identifier: Apache-2.0
// The module's identity: its instance handle and what happens at load.
#ifndef TARVEX_MODULE_MODULE_H
#define TARVEX_MODULE_MODULE_H

namespace tarvex {

// The module's instance handle: on Windows the HMODULE, on Linux the load
// base address (what dladdr reports as dli_fbase). Written once at load,
// before any export can be called; only read afterwards.
extern void* moduleInstance;

// The process-attach step of the entry point: remembers the handle, then
// answers whether the module accepts the attach.
bool OnProcessAttach(void* instance) noexcept;

// String resource 1, the driver's display name.
constexpr unsigned kDisplayNameId = 1;
// The buffer size hosts give GetDrvInfo for the name, terminator included.
constexpr int kDisplayNameBufferSize = 128;

}  // namespace tarvex

#endif  // TARVEX_MODULE_MODULE_H
