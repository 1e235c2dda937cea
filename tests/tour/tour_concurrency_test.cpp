// SPDX-License-Identifier: Apache-2.0
// A zero-dwell tour, host threads sending moves and speed changes, and a
// host thread writing the speed word through GetParam kind 1, all at once on
// one driver. Speeds are only 0x0000 and 0xFFFF, whose bytes scale apart, so
// a frame made from a torn speed word shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "tour/tour_host.h"

namespace tarvex {
namespace {

using std::chrono::milliseconds;

std::atomic<int> badFrames{0};
std::atomic<int> moveFrames{0};
std::atomic<int> recallFrames{0};

// S(0x00) = 0x00 and S(0xFF) = 0xA0: both speed bytes of a move come from
// one speed word, so they are equal.
int TARVEX_CDECL CheckFrame(CXDrv*, int channel, const unsigned char* f, int length, int value) {
  const bool wellFormed = length == 7 && value == 100 && channel == 5 && f[0] == 0xEB &&
                          f[1] == 0x17 &&
                          f[6] == static_cast<uint8_t>(f[1] + f[2] + f[3] + f[4] + f[5]);
  bool valid = wellFormed;
  if (f[2] == 0x80) {
    valid = valid && f[4] == f[5] && (f[4] == 0x00 || f[4] == 0xA0);
    moveFrames.fetch_add(1, std::memory_order_relaxed);
  } else if (f[2] == 0x82) {
    valid = valid && (f[3] == 1 || f[3] == 2) && f[4] == 0 && f[5] == 0;
    recallFrames.fetch_add(1, std::memory_order_relaxed);
  } else {
    valid = false;
  }
  if (!valid) badFrames.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

TEST(TourConcurrencyTest, EveryFrameIsWholeWhileATourAndHostsShareTheDriver) {
  test::ScopedWorkDir workDir;  // code 160 writes the settings file
  workDir.MakeIni();
  CXDrv* driver = nullptr;
  ASSERT_NE(FactroyCXDrv(&driver, 5, 0, CheckFrame, 0), nullptr);
  driver->SetAddress(5, 0x17, 0);
  auto* speed = static_cast<uint16_t*>(driver->GetParam(1, 0));
  __atomic_store_n(speed, uint16_t{0}, __ATOMIC_RELAXED);  // not the default 0x4E4E
  std::vector<unsigned char> tour = testhost::TourBlock({{1, 0x0000, 0}, {2, 0xFFFF, 0}});
  ASSERT_EQ(driver->Control(161, tour.data(), static_cast<int>(tour.size())), TARVEX_OK);

  std::atomic<bool> running{true};
  std::vector<std::thread> hosts;
  for (int h = 0; h < 3; ++h) {
    hosts.emplace_back([&, h] {
      unsigned char speeds[2][2] = {{0x00, 0x00}, {0xFF, 0xFF}};
      for (int i = 0; running.load(std::memory_order_relaxed); ++i) {
        driver->Control(1 + (i + h) % 8, nullptr, 0);
        // 160 re-sends the move with the new speed.
        if (i % 16 == 0) driver->Control(160, speeds[(i / 16 + h) % 2], 2);
      }
    });
  }
  hosts.emplace_back([&] {
    for (int i = 0; running.load(std::memory_order_relaxed); ++i) {
      __atomic_store_n(speed, static_cast<uint16_t>(i % 2 ? 0xFFFF : 0x0000), __ATOMIC_RELAXED);
    }
  });
  // At least 400 ms, and on a loaded machine until every kind of sender has
  // had its turn.
  const auto start = std::chrono::steady_clock::now();
  const auto enoughFrames = [] { return moveFrames.load() > 100 && recallFrames.load() > 10; };
  do {
    std::this_thread::sleep_for(milliseconds(50));
  } while (std::chrono::steady_clock::now() - start < milliseconds(400) ||
           (!enoughFrames() && std::chrono::steady_clock::now() - start < milliseconds(20000)));
  running.store(false, std::memory_order_relaxed);
  for (std::thread& t : hosts) t.join();
  driver->Release();

  EXPECT_EQ(badFrames.load(), 0);
  EXPECT_GT(moveFrames.load(), 100);
  EXPECT_GT(recallFrames.load(), 10);
}

std::atomic<long> loopFrames{0};

int TARVEX_CDECL CountFrame(CXDrv*, int, const unsigned char*, int, int) {
  loopFrames.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Two host threads start and stop one driver's tour as fast as they can for
// 2 s. Hosts are not meant to; it must still neither crash nor leave a
// worker running (AddressSanitizer and ThreadSanitizer watch the fields).
TEST(TourConcurrencyTest, StartsAndStopsFromTwoThreadsAtOnceLeaveNoWorkerBehind) {
  test::ScopedWorkDir workDir;
  workDir.MakeIni();
  CXDrv* driver = nullptr;
  ASSERT_NE(FactroyCXDrv(&driver, 6, 0, CountFrame, 0), nullptr);
  std::vector<unsigned char> tour = testhost::TourBlock({{1, 0x0000, 0}, {2, 0xFFFF, 0}});
  std::atomic<bool> running{true};
  std::atomic<int> failedStarts{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::thread starter([&] {
    while (running.load()) {
      if (driver->Control(161, tour.data(), static_cast<int>(tour.size())) != TARVEX_OK) {
        failedStarts.fetch_add(1);
      }
      starts.fetch_add(1);
    }
  });
  // Some stops follow at once, some let a tour reach its first steps.
  std::thread stopper([&] {
    for (int i = 0; running.load(); ++i) {
      driver->Control(162, nullptr, 0);
      stops.fetch_add(1);
      if (i % 4 == 3) std::this_thread::sleep_for(milliseconds(60));
    }
  });
  // Two seconds at least, and on a loaded machine until each side has had
  // its turns (a start or stop can then take a good part of a second).
  const auto begun = std::chrono::steady_clock::now();
  const auto busy = [&] {
    const auto ran = std::chrono::steady_clock::now() - begun;
    if (ran >= std::chrono::seconds(20)) return false;
    return ran < std::chrono::seconds(2) || starts.load() <= 10 || stops.load() <= 10;
  };
  while (busy()) std::this_thread::sleep_for(milliseconds(10));
  running.store(false);
  starter.join();
  stopper.join();

  EXPECT_EQ(driver->Control(162, nullptr, 0), TARVEX_OK);
  EXPECT_EQ(testhost::ReadTourThread(driver), nullptr);
  const long sent = loopFrames.load();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(loopFrames.load(), sent) << "a worker was left running";
  driver->Release();
  EXPECT_EQ(failedStarts.load(), 0);
  EXPECT_GT(starts.load(), 10);
  EXPECT_GT(stops.load(), 10);
  EXPECT_GT(sent, 0);
}

}  // namespace
}  // namespace tarvex
