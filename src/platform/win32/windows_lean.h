// The one place that includes <windows.h>: lean, and without the min and max
// macros that would break std::min and std::max in any file that includes it.
#ifndef TARVEX_PLATFORM_WIN32_WINDOWS_LEAN_H
#define TARVEX_PLATFORM_WIN32_WINDOWS_LEAN_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // TARVEX_PLATFORM_WIN32_WINDOWS_LEAN_H
