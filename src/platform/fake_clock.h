// SPDX-License-Identifier: Apache-2.0
// The test's clock (testing.h) behind the event waits and the pause: its
// time, the list of waits blocked on it and the rule for when each ends,
// written once. The platform's thread file gives it one lock with one
// condition and a look at an event, and calls Wait and EventWasSet from its
// event functions while On() is true.
#ifndef TARVEX_PLATFORM_FAKE_CLOCK_H
#define TARVEX_PLATFORM_FAKE_CLOCK_H

#include <cstdint>

#include "platform/thread.h"

namespace tarvex::platform::fake_clock {

// Whether a test has the clock on.
bool On() noexcept;
// Waits until the clock reaches now + milliseconds or the event is set.
WaitResult Wait(EventHandle event, uint32_t milliseconds) noexcept;
// Wakes the waits so that they look at their events again; called after an
// event is set.
void EventWasSet() noexcept;

// The platform's half (thread_<platform>.cpp). The lock and the condition
// are constant-initialised, so that the module constructs nothing at load;
// the lock is taken before any lock of an event's.
void Lock() noexcept;
void Unlock() noexcept;
// Sleeps on the condition, the lock given up meanwhile and held again after.
void Sleep() noexcept;
// Wakes every Sleep; called with the lock held.
void WakeAll() noexcept;
bool IsSet(EventHandle event) noexcept;

}  // namespace tarvex::platform::fake_clock

#endif  // TARVEX_PLATFORM_FAKE_CLOCK_H
