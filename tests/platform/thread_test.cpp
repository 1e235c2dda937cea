// SPDX-License-Identifier: Apache-2.0
// The platform's threads, events and locks, against whichever implementation
// the build compiled in.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing.h"

namespace tarvex::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Threads that have got to their way out, past their entry and the thread
// layer's last touch of them.
std::atomic<int> threadsEnding{0};

void CountEnding(testing::Point point, void*) {
  if (point == testing::Point::kThreadEnding) ++threadsEnding;
}

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsEnding = 0;
    testing::SetHook(CountEnding, nullptr);
    ASSERT_NE(event_ = CreateManualResetEvent(), nullptr);
  }
  void TearDown() override {
    CloseEvent(event_);
    testing::SetHook(nullptr, nullptr);
  }

  // For a thread whose handle is closed, so that nothing else can tell when
  // it is gone.
  static bool WaitUntilAThreadHasEnded() {
    const Clock::time_point start = Clock::now();
    while (threadsEnding.load() == 0 && MillisecondsSince(start) < 10000) {
      std::this_thread::yield();
    }
    return threadsEnding.load() == 1;
  }

  EventHandle event_ = nullptr;
};

TEST_F(EventTest, AnUnsetEventTimesOutAfterTheWait) {
  EXPECT_EQ(WaitForEvent(event_, 0), WaitResult::kTimedOut);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitForEvent(event_, 50), WaitResult::kTimedOut);
  EXPECT_GE(MillisecondsSince(start), 45);
  EXPECT_LE(MillisecondsSince(start), 1000);
}

TEST_F(EventTest, SignalWakesAWaiterAtOnceAndStaysSet) {
  std::atomic<bool> waiting{false};
  std::thread signaller([&] {
    while (!waiting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));
    SignalEvent(event_);
  });
  const Clock::time_point start = Clock::now();
  waiting.store(true);
  EXPECT_EQ(WaitForEvent(event_, 60000), WaitResult::kSignalled);
  EXPECT_LE(MillisecondsSince(start), 1000);
  signaller.join();
  EXPECT_EQ(WaitForEvent(event_, 0), WaitResult::kSignalled) << "manual reset";
  EXPECT_EQ(WaitForEvent(event_, 60000), WaitResult::kSignalled);
}

unsigned WaitForEventThenEnd(void* event) {
  WaitForEvent(static_cast<EventHandle>(event), 60000);
  return 0;
}

TEST_F(EventTest, ThreadWaitTellsRunningFromEnded) {
  ThreadHandle thread = StartThread(WaitForEventThenEnd, event_);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForThread(thread, 30), WaitResult::kTimedOut);
  SignalEvent(event_);
  EXPECT_EQ(WaitForThread(thread, 5000), WaitResult::kSignalled);
  EXPECT_EQ(WaitForThread(thread, 0), WaitResult::kSignalled);
  CloseThread(thread);
}

struct Finish {
  EventHandle go;
  std::atomic<bool> done{false};
};

unsigned FinishAfterGo(void* raw) {
  auto* finish = static_cast<Finish*>(raw);
  WaitForEvent(finish->go, 60000);
  finish->done.store(true);
  return 0;
}

TEST_F(EventTest, AHandleClosedWhileItsThreadRunsLetsTheThreadFinish) {
  Finish finish{event_};
  ThreadHandle thread = StartThread(FinishAfterGo, &finish);
  ASSERT_NE(thread, nullptr);
  CloseThread(thread);
  EXPECT_EQ(threadsEnding.load(), 0);
  SignalEvent(event_);
  EXPECT_TRUE(WaitUntilAThreadHasEnded());
  EXPECT_TRUE(finish.done.load());
}

TEST(ThreadTest, StartFailsWhileTheSeamIsSet) {
  testing::SetThreadStartFails(true);
  EXPECT_EQ(StartThread([](void*) -> unsigned { return 0; }, nullptr), nullptr);
  testing::SetThreadStartFails(false);
  ThreadHandle thread = StartThread([](void*) -> unsigned { return 0; }, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForThread(thread, 5000), WaitResult::kSignalled);
  CloseThread(thread);
}

struct Counted {
  Lock* lock;
  long count = 0;  // plain, so that a lock that does not exclude shows
};

unsigned CountUnderLock(void* raw) {
  auto* counted = static_cast<Counted*>(raw);
  for (int i = 0; i < 100000; ++i) {
    EnterLock(counted->lock);
    ++counted->count;
    LeaveLock(counted->lock);
  }
  return 0;
}

TEST(LockTest, ExcludesOtherThreads) {
  Counted counted{CreateLock()};
  ASSERT_NE(counted.lock, nullptr);
  ThreadHandle threads[3];
  for (ThreadHandle& t : threads) ASSERT_NE(t = StartThread(CountUnderLock, &counted), nullptr);
  for (ThreadHandle t : threads) {
    EXPECT_EQ(WaitForThread(t, 30000), WaitResult::kSignalled);
    CloseThread(t);
  }
  EXPECT_EQ(counted.count, 300000);
  DestroyLock(counted.lock);
}

struct SelfCheck {
  EventHandle go;
  ThreadHandle handle = nullptr;  // written before go is signalled
  std::atomic<int> sawItself{-1};
};

// A tour worker asks whether it is the thread it is about to stop, and
// gives its own handle back when nobody else will.
unsigned CheckItselfThenCloseOwnHandle(void* raw) {
  auto* check = static_cast<SelfCheck*>(raw);
  WaitForEvent(check->go, 60000);
  const bool itself = IsCurrentThread(check->handle);
  CloseThread(check->handle);
  check->sawItself.store(itself ? 1 : 0);
  return 0;
}

TEST_F(EventTest, AThreadKnowsItsOwnHandleAndMayCloseIt) {
  SelfCheck check{event_};
  check.handle = StartThread(CheckItselfThenCloseOwnHandle, &check);
  ASSERT_NE(check.handle, nullptr);
  EXPECT_FALSE(IsCurrentThread(check.handle));
  SignalEvent(event_);
  EXPECT_TRUE(WaitUntilAThreadHasEnded());
  EXPECT_EQ(check.sawItself.load(), 1);
}

// The seam's fake clock, which the tour's timing tests stand on: a wait
// that it did not end, or that a set event did not wake, would leave a
// stopped worker to its stop's real allowance, and those tests would still
// pass.
class FakeClockTest : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    testing::UseFakeClock(true);
  }
  void TearDown() override {
    testing::UseFakeClock(false);
    EventTest::TearDown();
  }

  static bool WaitUntilIdleWaiters(int count) {
    const Clock::time_point start = Clock::now();
    while (testing::IdleFakeWaiters() != count && MillisecondsSince(start) < 10000) {
      std::this_thread::yield();
    }
    return testing::IdleFakeWaiters() == count;
  }
};

struct TimedWait {
  EventHandle event;
  uint32_t milliseconds;
  std::atomic<int> result{-1};
};

unsigned WaitAndRecord(void* raw) {
  auto* wait = static_cast<TimedWait*>(raw);
  wait->result.store(static_cast<int>(WaitForEvent(wait->event, wait->milliseconds)));
  return 0;
}

TEST_F(FakeClockTest, AWaitEndsWhenTheClockReachesItsDeadlineOrTheEventIsSet) {
  EXPECT_EQ(WaitForEvent(event_, 0), WaitResult::kTimedOut);

  TimedWait timed{event_, 100};
  ThreadHandle thread = StartThread(WaitAndRecord, &timed);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(WaitUntilIdleWaiters(1));
  testing::AdvanceFakeClock(99);
  EXPECT_EQ(testing::IdleFakeWaiters(), 1);
  EXPECT_EQ(WaitForThread(thread, 20), WaitResult::kTimedOut) << "not due yet";
  testing::AdvanceFakeClock(1);
  ASSERT_EQ(WaitForThread(thread, 10000), WaitResult::kSignalled);
  CloseThread(thread);
  EXPECT_EQ(timed.result.load(), static_cast<int>(WaitResult::kTimedOut));

  TimedWait woken{event_, 60000};
  ASSERT_NE(thread = StartThread(WaitAndRecord, &woken), nullptr);
  ASSERT_TRUE(WaitUntilIdleWaiters(1));
  SignalEvent(event_);
  EXPECT_EQ(testing::IdleFakeWaiters(), 0) << "a waiter on a set event is not idle";
  ASSERT_EQ(WaitForThread(thread, 10000), WaitResult::kSignalled);
  CloseThread(thread);
  EXPECT_EQ(woken.result.load(), static_cast<int>(WaitResult::kSignalled));
}

TEST_F(FakeClockTest, APauseReturnsAtOnce) {
  const Clock::time_point start = Clock::now();
  PauseMilliseconds(60000);
  EXPECT_LE(MillisecondsSince(start), 10000);
}

TEST(PauseTest, PausesAtLeastTheTimeAndTheSteadyCountSeesIt) {
  const Clock::time_point start = Clock::now();
  const uint64_t before = MonotonicMilliseconds();
  PauseMilliseconds(20);
  EXPECT_GE(MillisecondsSince(start), 19);
  // The count moves in ticks (about 16 ms on Windows), and under a loaded
  // Wine a tick comes late: it has a few seconds to show the pause. A count
  // in seconds never gets there; one in finer units overshoots.
  uint64_t counted = MonotonicMilliseconds() - before;
  while (counted < 20 && MillisecondsSince(start) < 5000) {
    std::this_thread::sleep_for(milliseconds(1));
    counted = MonotonicMilliseconds() - before;
  }
  EXPECT_GE(counted, 20u);
  EXPECT_LE(counted, static_cast<uint64_t>(MillisecondsSince(start)) + 1000);
}

}  // namespace
}  // namespace tarvex::platform
