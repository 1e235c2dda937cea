// SPDX-License-Identifier: Apache-2.0
// The portable half of the test seam; the fake clock is fake_clock.cpp.
#include "platform/testing.h"

#include <atomic>

namespace tarvex::platform::testing {
namespace {

std::atomic<bool> allocationFails{false};
std::atomic<bool> threadStartFails{false};
std::atomic<Hook> hook{nullptr};
std::atomic<void*> hookContext{nullptr};

}  // namespace

void SetAllocationFails(bool fails) noexcept {
  allocationFails.store(fails, std::memory_order_relaxed);
}

void SetThreadStartFails(bool fails) noexcept {
  threadStartFails.store(fails, std::memory_order_relaxed);
}

void SetHook(Hook next, void* context) noexcept {
  hookContext.store(context, std::memory_order_relaxed);
  hook.store(next, std::memory_order_release);
}

bool AllocationFails() noexcept { return allocationFails.load(std::memory_order_relaxed); }

bool ThreadStartFails() noexcept { return threadStartFails.load(std::memory_order_relaxed); }

void Reach(Point point) noexcept {
  if (Hook call = hook.load(std::memory_order_acquire)) {
    call(point, hookContext.load(std::memory_order_relaxed));
  }
}

}  // namespace tarvex::platform::testing
