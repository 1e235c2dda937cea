// SPDX-License-Identifier: Apache-2.0
// The preset tour through the driver's own interface: codes 161 and 162,
// GetParam kind 2, Release, with the frames as the host's SendProc sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <type_traits>

#include "platform/testing.h"
#include "temp_dir.h"
#include "tour/tour_host.h"

namespace tarvex {
namespace {

using std::chrono::milliseconds;
using testhost::Clock;
using testhost::Entry;
using testhost::Recorder;
using testhost::SentFrame;

constexpr int kStart = 161;
constexpr int kStop = 162;
constexpr uint8_t kAddress = 0x17;

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

std::array<uint8_t, 7> RecallFrame(uint8_t preset) {
  return {0xEB, kAddress, 0x82, preset, 0, 0, static_cast<uint8_t>(kAddress + 0x82 + preset)};
}

class TourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A settings write would land (and show) here.
    workDir_.MakeIni();
    Recorder::Instance().Reset();
    ASSERT_NE(FactroyCXDrv(&driver_, 5, 0, testhost::RecordFrame, 0), nullptr);
    driver_->SetAddress(5, kAddress, 0);
  }

  void TearDown() override {
    platform::testing::SetThreadStartFails(false);
    if (driver_ != nullptr) driver_->Release();
    // A worker left in a blocked SendProc must be back before the next test.
    Recorder::Instance().WaitUntilNoneBlocked();
  }

  int Start(const std::vector<Entry>& entries) {
    std::vector<unsigned char> block = testhost::TourBlock(entries);
    return driver_->Control(kStart, block.data(), static_cast<int>(block.size()));
  }
  int Stop() { return driver_->Control(kStop, nullptr, 0); }
  // The two ways a host may end a driver: Release, or delete, which reaches
  // the table's deleting destructor (where the header declares that slot by
  // hand, the call a Microsoft-compiled host's delete makes).
  enum class End { kRelease, kDelete };
  void ReleaseDriver(End how = End::kRelease) {
    if (how == End::kRelease) {
      driver_->Release();
    } else {
      HostDelete(driver_);
    }
    driver_ = nullptr;
  }
  template <typename Driver>
  static void HostDelete(Driver* driver) {
    if constexpr (std::is_destructible_v<Driver>) {
      delete driver;
    } else {
      driver->DeletingDestructor(1);
    }
  }
  void* TourThread() { return testhost::ReadTourThread(driver_); }

  Recorder& recorder_ = Recorder::Instance();
  test::ScopedWorkDir workDir_;
  CXDrv* driver_ = nullptr;
};

// The tour on the seam's fake clock: the test moves time, so each step is
// seen at the exact millisecond it is due, with no real wait.
class FakeClockTourTest : public TourTest {
 protected:
  void SetUp() override {
    platform::testing::UseFakeClock(true);
    TourTest::SetUp();
  }
  void TearDown() override {
    TourTest::TearDown();
    platform::testing::SetHook(nullptr, nullptr);
    platform::testing::UseFakeClock(false);
  }

  // Moves the clock on from where the worker waits, then waits until it is
  // back in a wait the clock has not reached: everything due by now has
  // been sent. Real time only bounds a hang.
  static void Advance(uint32_t ms) {
    WaitUntilTheWorkerWaits();
    platform::testing::AdvanceFakeClock(ms);
    WaitUntilTheWorkerWaits();
  }
  static void WaitUntilTheWorkerWaits() {
    const Clock::time_point until = Clock::now() + milliseconds(10000);
    while (platform::testing::IdleFakeWaiters() == 0 && Clock::now() < until) {
      std::this_thread::yield();
    }
    ASSERT_EQ(platform::testing::IdleFakeWaiters(), 1) << "the worker is waiting out a dwell";
  }
};

TEST_F(FakeClockTourTest, FirstRecallAtExactly41MsThenEachEntryExactlyItsDwellLater) {
  ASSERT_EQ(Start({{3, 0x2010, 1}, {7, 0x4E4E, 3}, {9, 0x0102, 0}}), TARVEX_OK);
  // Fake milliseconds to move on, and the frames sent by then: 3 at 41, 7 a
  // second later, then 9 after its 3 s with 3 at once behind it (dwell 0).
  const struct {
    uint32_t advance;
    size_t frames;
  } steps[] = {{40, 0}, {1, 1}, {999, 1}, {1, 2}, {2999, 2}, {1, 4}, {999, 4}, {1, 5}};
  uint32_t now = 0;
  for (const auto& step : steps) {
    now += step.advance;
    SCOPED_TRACE(now);
    Advance(step.advance);
    EXPECT_EQ(recorder_.Count(), step.frames);
  }
  const std::vector<SentFrame> f = recorder_.Frames();
  const uint8_t presets[] = {3, 7, 9, 3, 7};
  const uint16_t speeds[] = {0x2010, 0x4E4E, 0x0102, 0x2010, 0x4E4E};
  ASSERT_EQ(f.size(), std::size(presets));
  for (size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[i].bytes, RecallFrame(presets[i]));
    EXPECT_EQ(f[i].speed, speeds[i]) << "the entry's speed is set before its recall";
  }
}

TEST_F(TourTest, FirstRecallAfterAbout41MsThenEachEntryAfterItsDwell) {
  // Preset 3 stays 1 s, preset 7 none: 3, then 7 and 3 together, ...
  const Clock::time_point started = [&] {
    EXPECT_EQ(Start({{3, 0x2010, 1}, {7, 0x4E4E, 0}}), TARVEX_OK);
    return Clock::now();
  }();
  ASSERT_TRUE(recorder_.WaitForFrames(5, milliseconds(5000)));
  EXPECT_EQ(Stop(), TARVEX_OK);
  const std::vector<SentFrame> f = recorder_.Frames();

  const uint8_t presets[] = {3, 7, 3, 7, 3};
  const uint16_t speeds[] = {0x2010, 0x4E4E, 0x2010, 0x4E4E, 0x2010};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[i].bytes, RecallFrame(presets[i]));
    EXPECT_EQ(f[i].speed, speeds[i]) << "the entry's speed is set before its recall";
    EXPECT_EQ(f[i].channel, 5);
    EXPECT_EQ(f[i].length, 7);
    EXPECT_EQ(f[i].value, 100);
    EXPECT_NE(f[i].thread, std::this_thread::get_id()) << "sent on the worker";
  }
  // Generous upper bounds (a loaded Wine takes hundreds of milliseconds for
  // a step), below the 1 s dwell all the same; the fake-clock tests hold
  // the exact times.
  const long long first = MillisecondsBetween(started, f[0].at);
  EXPECT_GE(first, 25);
  EXPECT_LE(first, 900);
  for (size_t i : {1u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_GE(MillisecondsBetween(f[i - 1].at, f[i].at), 950);
    EXPECT_LE(MillisecondsBetween(f[i - 1].at, f[i].at), 1400);
    EXPECT_LE(MillisecondsBetween(f[i].at, f[i + 1].at), 900) << "dwell 0 follows at once";
  }
}

TEST_F(TourTest, TourStepsAreTheHostsPresetRecallAndLeaveTheirSpeed) {
  driver_->Control(1, nullptr, 0);  // a move, so that a stop would name its group
  ASSERT_EQ(Start({{42, 0x6432, 255}}), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitForFrames(2, milliseconds(10000)));
  EXPECT_EQ(Stop(), TARVEX_OK);

  unsigned char preset[4] = {42, 0, 0, 0};
  driver_->Control(25, preset, 4);
  // lastCommand is 25 after the tour step: the stop frame names no group.
  driver_->Control(16, nullptr, 0);
  const std::vector<SentFrame> f = recorder_.Frames();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[1].bytes, f[2].bytes) << "tour frame and host frame of code 25";
  EXPECT_EQ(f[3].bytes, (std::array<uint8_t, 7>{0xEB, kAddress, 0, 0, 0, 0, kAddress}));
  EXPECT_EQ(testhost::ReadSpeedWord(driver_), 0x6432) << "the step's speed outlives the tour";
  EXPECT_FALSE(workDir_.SettingsExist()) << "a tour step saves nothing";
}

TEST_F(TourTest, EveryEntryOfAFullListInTurnThenTheFirstAgain) {
  std::vector<Entry> entries;
  for (int i = 0; i < 255; ++i) {
    entries.push_back({static_cast<uint8_t>(i), static_cast<uint16_t>(i | (255 - i) << 8), 0});
  }
  ASSERT_EQ(Start(entries), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitForFrames(300, milliseconds(30000)));
  EXPECT_EQ(Stop(), TARVEX_OK);
  const std::vector<SentFrame> f = recorder_.Frames();
  for (size_t i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const Entry& want = entries[i % 255];
    EXPECT_EQ(f[i].bytes, RecallFrame(want.preset));
    EXPECT_EQ(f[i].speed, want.speed);
  }
}

struct ReplaceCase {
  size_t newCount;
  uint8_t nextPosition;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.newCount << " entries, next position " << int{c.nextPosition};
}

class TourReplaceTest : public FakeClockTourTest,
                        public ::testing::WithParamInterface<ReplaceCase> {};

// The worker is at position 4 of the old list, waiting its 1 s, when the new
// list arrives: its next step is position 5 of the new list when there is
// one, else position 0; the worker and its wait carry on.
TEST_P(TourReplaceTest, NextStepFollowsThePositionRule) {
  std::vector<Entry> old;
  for (uint8_t i = 0; i < 8; ++i) old.push_back({static_cast<uint8_t>(10 + i), 0, i == 4});
  ASSERT_EQ(Start(old), TARVEX_OK);
  Advance(41);
  ASSERT_EQ(recorder_.Count(), 5u);
  void* const worker = TourThread();

  std::vector<Entry> replacement;
  for (size_t i = 0; i < GetParam().newCount; ++i) {
    replacement.push_back({static_cast<uint8_t>(100 + i), 0, 1});
  }
  EXPECT_EQ(Start(replacement), TARVEX_OK);
  EXPECT_EQ(TourThread(), worker) << "the running worker is not replaced";
  Advance(999);
  EXPECT_EQ(recorder_.Count(), 5u) << "the wait in progress is kept";
  Advance(1);
  EXPECT_EQ(Stop(), TARVEX_OK);

  const std::vector<SentFrame> f = recorder_.Frames();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[4].bytes, RecallFrame(14));
  EXPECT_EQ(f[5].bytes, RecallFrame(static_cast<uint8_t>(100 + GetParam().nextPosition)));
}

INSTANTIATE_TEST_SUITE_P(Lists, TourReplaceTest,
                         ::testing::Values(ReplaceCase{1, 0}, ReplaceCase{2, 0}, ReplaceCase{3, 0},
                                           ReplaceCase{4, 0}, ReplaceCase{5, 0}, ReplaceCase{6, 5},
                                           ReplaceCase{255, 5}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                           return "Count" + std::to_string(info.param.newCount);
                         });

TEST_F(FakeClockTourTest, EmptyOrMissingListAnswersTwoAndChangesNothing) {
  const unsigned char empty[] = {0, 9, 0, 0, 1};
  EXPECT_EQ(driver_->Control(kStart, const_cast<unsigned char*>(empty), 5), TARVEX_TOUR_EMPTY);
  EXPECT_EQ(driver_->Control(kStart, nullptr, 0), TARVEX_TOUR_EMPTY);
  EXPECT_EQ(TourThread(), nullptr);

  ASSERT_EQ(Start({{3, 0, 1}}), TARVEX_OK);
  void* const worker = TourThread();
  Advance(41);
  ASSERT_EQ(recorder_.Count(), 1u);
  EXPECT_EQ(driver_->Control(kStart, const_cast<unsigned char*>(empty), 5), TARVEX_TOUR_EMPTY);
  EXPECT_EQ(driver_->Control(kStart, nullptr, 0), TARVEX_TOUR_EMPTY);
  EXPECT_EQ(TourThread(), worker);
  // The running tour keeps its list and its rhythm, and sends no frame of
  // its own.
  Advance(999);
  EXPECT_EQ(recorder_.Count(), 1u);
  Advance(1);
  const std::vector<SentFrame> f = recorder_.Frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].bytes, RecallFrame(3));
}

// The host is held inside the install of a new list, before the swap, while
// the worker takes its next step from the list it has: that list must still
// be whole (AddressSanitizer sees a read of a freed one).
TEST_F(FakeClockTourTest, AWorkerSteppingDuringAnInstallReadsTheOldListWhole) {
  ASSERT_EQ(Start({{10, 0x1111, 1}, {11, 0x2222, 1}}), TARVEX_OK);
  Advance(41);
  ASSERT_EQ(recorder_.Count(), 1u);
  static std::atomic<int> stepsWhileHeld;
  stepsWhileHeld = 0;
  platform::testing::SetHook(
      [](platform::testing::Point point, void*) {
        if (point != platform::testing::Point::kBeforeListSwap) return;
        Advance(1000);
        stepsWhileHeld += static_cast<int>(Recorder::Instance().Count()) - 1;
      },
      nullptr);
  EXPECT_EQ(Start({{20, 0x3333, 1}, {21, 0x4444, 1}}), TARVEX_OK);
  platform::testing::SetHook(nullptr, nullptr);
  EXPECT_EQ(stepsWhileHeld.load(), 1);
  Advance(1000);

  const std::vector<SentFrame> f = recorder_.Frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].bytes, RecallFrame(11)) << "the old list's next entry";
  EXPECT_EQ(f[1].speed, 0x2222);
  EXPECT_EQ(f[2].bytes, RecallFrame(20)) << "then the new list from its start";
}

TEST_F(TourTest, NoThreadAnswersThreeAndTheNextStartTriesAgain) {
  void* const* handle = static_cast<void* const*>(driver_->GetParam(2, 0));
  ASSERT_NE(handle, nullptr);
  platform::testing::SetThreadStartFails(true);
  EXPECT_EQ(Start({{3, 0, 0}}), TARVEX_TOUR_NO_WORKER);
  EXPECT_EQ(*handle, nullptr);
  EXPECT_EQ(Start({{4, 0, 0}}), TARVEX_TOUR_NO_WORKER) << "a held list is replaced";
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(recorder_.Count(), 0u);

  platform::testing::SetThreadStartFails(false);
  EXPECT_EQ(Start({{5, 0, 255}}), TARVEX_OK);
  EXPECT_NE(*handle, nullptr);
  ASSERT_TRUE(recorder_.WaitForFrames(1, milliseconds(10000)));
  EXPECT_EQ(recorder_.Frames()[0].bytes, RecallFrame(5));
  EXPECT_EQ(Stop(), TARVEX_OK);
  EXPECT_EQ(*handle, nullptr);
  EXPECT_EQ(static_cast<void* const*>(driver_->GetParam(2, 0)), handle) << "a stable address";
}

TEST_F(TourTest, StopEndsALongDwellInAboutTenMillisecondsAndOnlyOnce) {
  EXPECT_EQ(Stop(), TARVEX_OK) << "nothing to stop";
  ASSERT_EQ(Start({{3, 0, 255}}), TARVEX_OK);
  ASSERT_NE(TourThread(), nullptr);
  ASSERT_TRUE(recorder_.WaitForFrames(1, milliseconds(10000)));

  const Clock::time_point before = Clock::now();
  EXPECT_EQ(Stop(), TARVEX_OK);
  const long long took = MillisecondsBetween(before, Clock::now());
  EXPECT_GE(took, 9);
  EXPECT_LE(took, 500);
  EXPECT_EQ(TourThread(), nullptr);
  EXPECT_EQ(Stop(), TARVEX_OK);
  EXPECT_EQ(recorder_.Count(), 1u);

  // The driver tours again after a stop, with a new worker. This tour has
  // no pause between its steps, so a worker that outlived its stop would
  // be seen at once.
  ASSERT_EQ(Start({{4, 0, 0}}), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitForFrames(20, milliseconds(10000)));
  EXPECT_EQ(recorder_.Frames()[1].bytes, RecallFrame(4));
  EXPECT_EQ(Stop(), TARVEX_OK);
  const size_t sent = recorder_.Count();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(recorder_.Count(), sent) << "nothing after the stop";
}

TEST_F(TourTest, ReleaseOrDeleteWhileTouringSendsNothingAfterwards) {
  for (End how : {End::kRelease, End::kDelete}) {
    SCOPED_TRACE(how == End::kRelease ? "Release" : "delete");
    if (driver_ == nullptr) {
      ASSERT_NE(FactroyCXDrv(&driver_, 5, 0, testhost::RecordFrame, 0), nullptr);
      driver_->SetAddress(5, kAddress, 0);
    }
    recorder_.Reset();
    ASSERT_EQ(Start({{1, 0, 0}, {2, 0xFFFF, 0}}), TARVEX_OK);
    ASSERT_TRUE(recorder_.WaitForFrames(50, milliseconds(10000)));
    const Clock::time_point ending = Clock::now();
    ReleaseDriver(how);
    EXPECT_LE(MillisecondsBetween(ending, Clock::now()), 500);
    const size_t sent = recorder_.Count();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(recorder_.Count(), sent);
  }
}

// A running tour handed a list it cannot copy is stopped: 3 means that no
// worker runs.
TEST_F(TourTest, AListThatCannotBeCopiedStopsTheRunningTour) {
  ASSERT_EQ(Start({{3, 0, 1}, {4, 0, 1}}), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitForFrames(1, milliseconds(10000)));
  std::vector<Entry> longer(37, Entry{9, 0, 1});
  platform::testing::SetAllocationFails(true);
  const int replaced = Start(longer);
  platform::testing::SetAllocationFails(false);
  EXPECT_EQ(replaced, TARVEX_TOUR_NO_WORKER);
  EXPECT_EQ(TourThread(), nullptr);
  const size_t sent = recorder_.Count();
  std::this_thread::sleep_for(milliseconds(1500));  // past the old list's next step
  EXPECT_EQ(recorder_.Count(), sent) << "the old list goes on";
}

// The host's SendProc hangs for 3 s inside a tour step. The stop gives up
// after its 10 ms and 1000 ms; the worker comes back later into a driver it
// still holds, sees its stop and sends nothing more. AddressSanitizer and
// ThreadSanitizer watch what it touches then.
TEST_F(TourTest, ReleaseOrDeleteIsBoundedWhileSendProcHangsAndTheWorkerEndsCleanly) {
  for (End how : {End::kRelease, End::kDelete}) {
    SCOPED_TRACE(how == End::kRelease ? "Release" : "delete");
    if (driver_ == nullptr) {
      ASSERT_NE(FactroyCXDrv(&driver_, 5, 0, testhost::RecordFrame, 0), nullptr);
      driver_->SetAddress(5, kAddress, 0);
    }
    recorder_.Reset();
    recorder_.BlockNextCall(milliseconds(3000));
    ASSERT_EQ(Start({{3, 0x1234, 0}}), TARVEX_OK);
    ASSERT_TRUE(recorder_.WaitUntilBlocked(milliseconds(1000)));

    const Clock::time_point ending = Clock::now();
    ReleaseDriver(how);
    const long long took = MillisecondsBetween(ending, Clock::now());
    EXPECT_GE(took, 1000) << "the worker is given its allowance";
    EXPECT_LE(took, 1500);

    ASSERT_TRUE(recorder_.WaitUntilBlockedCallReturned(milliseconds(4000)));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(recorder_.Count(), 1u) << "nothing sent once back";
  }
}

TEST_F(TourTest, StopIsBoundedWhileSendProcHangsAndTheDriverToursAgain) {
  recorder_.BlockNextCall(milliseconds(3000));
  ASSERT_EQ(Start({{3, 0, 0}}), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitUntilBlocked(milliseconds(1000)));

  const Clock::time_point before = Clock::now();
  EXPECT_EQ(Stop(), TARVEX_OK);
  EXPECT_LE(MillisecondsBetween(before, Clock::now()), 1500);
  EXPECT_EQ(TourThread(), nullptr);

  // The stuck worker's driver goes on working, and tours on a new worker.
  EXPECT_EQ(driver_->Control(1, nullptr, 0), TARVEX_OK);
  ASSERT_EQ(Start({{9, 0, 0}}), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitForFrames(20, milliseconds(10000)));
  ReleaseDriver();
  const size_t sent = recorder_.Count();

  ASSERT_TRUE(recorder_.WaitUntilBlockedCallReturned(milliseconds(4000)));
  std::this_thread::sleep_for(milliseconds(200));
  const std::vector<SentFrame> f = recorder_.Frames();
  EXPECT_EQ(f.size(), sent) << "neither worker sent after Release";
  EXPECT_EQ(f[0].bytes, RecallFrame(3));
  for (size_t i = 1; i < f.size(); ++i) EXPECT_NE(f[i].bytes, RecallFrame(3)) << i;
}

// The host gives up on a tour step stuck in its SendProc, then drives the
// camera itself: up, a new speed (which re-sends the move), and once the
// worker is back, stop. The worker must have left the driver as the host
// made it, so the stop names the move's group.
TEST_F(TourTest, AnAbandonedWorkerLeavesTheHostsCommandsAndSpeedAlone) {
  recorder_.BlockNextCall(milliseconds(2000));
  ASSERT_EQ(Start({{3, 0x1234, 0}}), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitUntilBlocked(milliseconds(1000)));
  EXPECT_EQ(Stop(), TARVEX_OK);

  unsigned char speed[2] = {0x10, 0x20};
  EXPECT_EQ(driver_->Control(1, nullptr, 0), TARVEX_OK);
  EXPECT_EQ(driver_->Control(160, speed, 2), TARVEX_OK);
  ASSERT_TRUE(recorder_.WaitUntilBlockedCallReturned(milliseconds(4000)));
  std::this_thread::sleep_for(milliseconds(200));  // the worker's way out
  EXPECT_EQ(testhost::ReadSpeedWord(driver_), 0x2010);
  EXPECT_EQ(driver_->Control(16, nullptr, 0), TARVEX_OK);

  const std::vector<SentFrame> f = recorder_.Frames();
  const std::array<uint8_t, 7> want[] = {
      RecallFrame(3),
      {0xEB, kAddress, 0x80, 0x04, 0x20, 0x0B, 0xC6},  // up at 0x1234, the step's speed
      {0xEB, kAddress, 0x80, 0x04, 0x0A, 0x14, 0xB9},  // up again at 0x2010
      {0xEB, kAddress, 0x80, 0x00, 0x00, 0x00, 0x97},  // stop of the move group
  };
  ASSERT_EQ(f.size(), std::size(want));
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].bytes, want[i]) << i;
  EXPECT_EQ(testhost::ReadSpeedWord(driver_), 0x2010);
}

// Outside the host's contract, but it must not crash: the worker that
// carried the call ends once back, and frees the driver on its way out.
TEST_F(TourTest, ReleaseFromInsideTheWorkersSendProcFreesTheDriverOnceItIsBack) {
  std::atomic<bool> released{false};
  recorder_.CallNextFromSendProc([&](CXDrv* driver) {
    driver->Release();
    released.store(true);
  });
  ASSERT_EQ(Start({{3, 0, 0}}), TARVEX_OK);
  driver_ = nullptr;  // released by the call above
  const Clock::time_point start = Clock::now();
  while (!released.load() && MillisecondsBetween(start, Clock::now()) < 2000) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(released.load());
  // Short of the 1 s stop allowance that waiting for itself would take.
  EXPECT_LE(MillisecondsBetween(start, Clock::now()), 900) << "it did not wait for itself";
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(recorder_.Count(), 1u);
}

}  // namespace
}  // namespace tarvex
