// SPDX-License-Identifier: Apache-2.0
#include "platform/fake_clock.h"

#include <atomic>

#include "platform/testing.h"

namespace tarvex::platform::fake_clock {
namespace {

// Each blocked wait links itself in from its own stack frame: nothing is
// allocated, and the list stays a plain constant-initialised object.
struct Waiter {
  uint64_t deadline;
  EventHandle event;
  Waiter* next;
};

std::atomic<bool> on{false};
// Under the platform's lock.
uint64_t now = 0;
Waiter* waiters = nullptr;

void Unlink(const Waiter* waiter) {
  Waiter** link = &waiters;
  while (*link != waiter) link = &(*link)->next;
  *link = waiter->next;
}

}  // namespace

bool On() noexcept { return on.load(std::memory_order_relaxed); }

// The event is looked at under the clock's lock, and a setter wakes the
// waits under it after setting: no wake-up falls between a look and a sleep.
WaitResult Wait(EventHandle event, uint32_t milliseconds) noexcept {
  Lock();
  Waiter waiter{now + milliseconds, event, waiters};
  waiters = &waiter;
  bool set = IsSet(event);
  while (!set && now < waiter.deadline) {
    Sleep();
    set = IsSet(event);
  }
  Unlink(&waiter);
  Unlock();
  return set ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

void EventWasSet() noexcept {
  Lock();
  WakeAll();
  Unlock();
}

}  // namespace tarvex::platform::fake_clock

namespace tarvex::platform::testing {

void UseFakeClock(bool fake) noexcept {
  fake_clock::Lock();
  fake_clock::now = 0;
  fake_clock::on.store(fake, std::memory_order_relaxed);
  fake_clock::Unlock();
}

void AdvanceFakeClock(uint32_t milliseconds) noexcept {
  fake_clock::Lock();
  fake_clock::now += milliseconds;
  fake_clock::WakeAll();
  fake_clock::Unlock();
}

int IdleFakeWaiters() noexcept {
  fake_clock::Lock();
  int idle = 0;
  for (const fake_clock::Waiter* w = fake_clock::waiters; w != nullptr; w = w->next) {
    if (w->deadline > fake_clock::now && !fake_clock::IsSet(w->event)) ++idle;
  }
  fake_clock::Unlock();
  return idle;
}

}  // namespace tarvex::platform::testing
