// A test seam of the Linux thread layer: event waits and pauses on a clock
// that only the test moves, so that a tour's dwells and its stop pause cost
// no real time. Waits for a thread to end keep the real clock. Switch it on
// and off only while no thread of the module waits.
#ifndef TARVEX_PLATFORM_LINUX_FAKE_CLOCK_H
#define TARVEX_PLATFORM_LINUX_FAKE_CLOCK_H

#include <cstdint>

namespace tarvex::platform::posix::testing {

// Event waits end when the fake clock reaches their deadline (or the event
// is set); pauses return at once. The fake clock starts at 0.
void UseFakeClock(bool fake) noexcept;
// Moves the fake clock on and wakes the waits that are due.
void AdvanceFakeClock(uint32_t milliseconds) noexcept;
// The number of event waits that are blocked and not yet due: a worker that
// is waiting out a dwell counts, one that is due or inside a step does not.
int IdleFakeWaiters() noexcept;

}  // namespace tarvex::platform::posix::testing

#endif  // TARVEX_PLATFORM_LINUX_FAKE_CLOCK_H
