// SPDX-License-Identifier: Apache-2.0
// The waits of the tests that run the tool: a pause, and the time since a
// moment, in milliseconds.
#ifndef TARVEX_TESTS_TOOLS_TEST_CLOCK_H
#define TARVEX_TESTS_TOOLS_TEST_CLOCK_H

#include <chrono>
#include <thread>

namespace tarvex::testing {

using Clock = std::chrono::steady_clock;

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_TEST_CLOCK_H
