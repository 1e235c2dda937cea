// SPDX-License-Identifier: Apache-2.0
// The one way the tree includes <windows.h>: lean, and without the min and
// max macros that would break std::min and std::max in any file that
// includes it. It sits in a folder of its own because the module, the tool
// and the Windows tests all include it, and the tool may include nothing of
// the module but the host's header, which must not pull in <windows.h>.
#ifndef TARVEX_SHARED_WINDOWS_LEAN_H
#define TARVEX_SHARED_WINDOWS_LEAN_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // TARVEX_SHARED_WINDOWS_LEAN_H
