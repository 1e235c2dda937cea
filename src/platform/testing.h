// SPDX-License-Identifier: Apache-2.0
// The test seam: what a test puts in place of the operating system to have a
// failure or a time that it cannot have on demand. Both platforms honour all
// of it: a failed allocation of a driver or a tour list, a thread that cannot be started, a
// clock that only the test moves for event waits and the pause, a point where
// a thread can be held, and (on Linux, where the store makes its own system
// calls) the store's table of file calls.
//
// It stays in the shipped module, where nothing ever sets it: each check is
// one relaxed load of a flag or a pointer, taken only beside an allocation,
// a thread's start or end, a list install, or an event's wait or signal,
// all of which cost far more, and never on a frame's way out. A module built without it would
// be a second build of the core for the tests to trust instead of this one.
//
// Tests set it while no thread of the module is inside the call it changes
// (the fake clock: while none waits), and put it back before they end.
#ifndef TARVEX_PLATFORM_TESTING_H
#define TARVEX_PLATFORM_TESTING_H

#include <cstdint>

#ifndef _WIN32
#include "platform/linux/file_calls.h"
#endif

namespace tarvex::platform::testing {

// Every following allocation of a driver or of a tour's list fails (true)
// or works again (false).
void SetAllocationFails(bool fails) noexcept;
// Every following thread start fails (true) or works again (false).
void SetThreadStartFails(bool fails) noexcept;

// Event waits end when the fake clock reaches their deadline (or the event
// is set); pauses return at once. Waits for a thread to end, and the steady
// count, keep the real clock. The fake clock starts at 0 each time it is
// switched on.
void UseFakeClock(bool fake) noexcept;
// Moves the fake clock on and wakes the waits that are due.
void AdvanceFakeClock(uint32_t milliseconds) noexcept;
// The number of event waits that are blocked and not yet due: a worker that
// is waiting out a dwell counts, one that is due or inside a step does not.
int IdleFakeWaiters() noexcept;

// Places where the module calls the test's hook, on the thread that gets
// there.
enum class Point {
  // A host thread handing a tour a new list, before the old one is put out
  // of the worker's reach: the old list must stay whole until the swap.
  kBeforeListSwap,
  // A thread of StartThread whose entry has returned, on its way out: it
  // touches nothing of the thread layer's after this.
  kThreadEnding,
};
using Hook = void (*)(Point point, void* context);
// Null takes the hook away.
void SetHook(Hook hook, void* context) noexcept;

#ifndef _WIN32
// The settings store's system calls, which a test replaces one by one.
using posix::ActiveFileCalls;
using posix::FileCalls;
using posix::SystemFileCalls;
#endif

// The module's side of the seam.
bool AllocationFails() noexcept;
bool ThreadStartFails() noexcept;
void Reach(Point point) noexcept;

}  // namespace tarvex::platform::testing

#endif  // TARVEX_PLATFORM_TESTING_H
