// SPDX-License-Identifier: Apache-2.0
// 10,000 tour cycles (start, replace, empty start, stop, with random lists)
// spread over many drivers at once, while host threads send frames through
// the same drivers. Run under ThreadSanitizer and AddressSanitizer by their
// presets. Each driver has one controlling thread, which alone starts, stops
// and finally releases it, after that driver's host threads have finished.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "tarvex/tarvex.h"

namespace {

constexpr int kDrivers = 25;
constexpr int kCycles = 10000;
constexpr int kHostThreadsPerDriver = 2;
// How long a host thread rests between its frames, from the build: 200 us
// natively. Under an emulator every wait, start and end of a tour worker is
// a request to one server process; hosts waking that often on two cores
// starve it, stops give up on workers that have not run yet, and their
// threads pile up until none can be made (code 161 then rightly answers 3).
constexpr int kHostPauseMicroseconds = TARVEX_STRESS_HOST_PAUSE_US;
// A stop that took this long has, most likely, given up on its worker.
constexpr auto kStopGaveUp = std::chrono::milliseconds(1000);

std::array<std::atomic<CXDrv*>, kDrivers> live{};
// 64-bit: zero-dwell tours send back to back, and long is 32 bits on Windows.
std::atomic<long long> frames{0};
std::atomic<long long> badFrames{0};
std::atomic<long long> strayFrames{0};  // from a driver not (or no longer) live
std::atomic<long long> tourFrames{0};   // sent by a tour worker
// Set on the test's own threads: every other sender is a tour worker.
thread_local bool testThread = false;

int TARVEX_CDECL Check(CXDrv* driver, int, const unsigned char* f, int length, int value) {
  bool whole = length == 7 && value == 100 && f[0] == 0xEB &&
               f[6] == static_cast<unsigned char>(f[1] + f[2] + f[3] + f[4] + f[5]);
  if (!whole) ++badFrames;
  bool known = false;
  for (const auto& slot : live) known = known || slot.load() == driver;
  if (!known) ++strayFrames;
  if (!testThread) ++tourFrames;
  ++frames;
  return 0;
}

// Now and then (always when `restless`) a list of zero dwells, which sends
// back to back.
std::vector<unsigned char> RandomList(std::mt19937& random, bool restless = false) {
  const int count = 1 + static_cast<int>(random() % 8);
  std::vector<unsigned char> block{static_cast<unsigned char>(count)};
  restless = restless || random() % 16 == 0;
  for (int i = 0; i < count; ++i) {
    block.push_back(static_cast<unsigned char>(random()));
    block.push_back(static_cast<unsigned char>(random()));
    block.push_back(static_cast<unsigned char>(random()));
    block.push_back(restless ? 0 : static_cast<unsigned char>(1 + random() % 4));
  }
  return block;
}

struct DriverResults {
  int wrongResults = 0;
  int stopsThatGaveUp = 0;
};

void RunDriver(int index, int cycles, DriverResults& results) {
  testThread = true;
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1);
  CXDrv* driver = nullptr;
  FactroyCXDrv(&driver, static_cast<unsigned>(index), 0, &Check, 0);
  driver->SetAddress(index, index, 0);
  live[static_cast<size_t>(index)] = driver;

  std::atomic<bool> done{false};
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHostThreadsPerDriver; ++h) {
    hosts.emplace_back([driver, h, &done] {
      testThread = true;
      unsigned char preset[4] = {static_cast<unsigned char>(h), 0, 0, 0};
      for (int code = 1; !done.load(); code = code % 27 + 1) {
        driver->Control(code, preset, 4);
        std::this_thread::sleep_for(std::chrono::microseconds(kHostPauseMicroseconds));
      }
    });
  }

  unsigned char empty = 0;
  for (int c = 0; c < cycles; ++c) {
    auto first = RandomList(random);
    auto second = RandomList(random);
    results.wrongResults += driver->Control(161, first.data(), static_cast<int>(first.size())) != 0;
    results.wrongResults += *static_cast<void**>(driver->GetParam(2, 0)) == nullptr;
    results.wrongResults +=
        driver->Control(161, second.data(), static_cast<int>(second.size())) != 0;
    results.wrongResults += driver->Control(161, &empty, 1) != TARVEX_TOUR_EMPTY;
    // Now and then let the worker take steps before the stop.
    if (random() % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(45));
    const auto stopStart = std::chrono::steady_clock::now();
    results.wrongResults += driver->Control(162, nullptr, 0) != 0;
    results.stopsThatGaveUp += std::chrono::steady_clock::now() - stopStart >= kStopGaveUp;
    results.wrongResults += *static_cast<void**>(driver->GetParam(2, 0)) != nullptr;
  }
  // One last tour left running for Release to stop, sending back to back:
  // a worker that outlived Release would show at once.
  auto last = RandomList(random, true);
  driver->Control(161, last.data(), static_cast<int>(last.size()));
  done = true;
  for (auto& host : hosts) host.join();
  driver->Release();
  live[static_cast<size_t>(index)] = nullptr;
}

TEST(TourStressTest, CyclesOverManyDriversWithHostsSendingLoseNothing) {
  std::vector<DriverResults> results(kDrivers);
  std::vector<std::thread> controllers;
  for (int d = 0; d < kDrivers; ++d) {
    const int cycles = kCycles / kDrivers + (d < kCycles % kDrivers ? 1 : 0);
    controllers.emplace_back(RunDriver, d, cycles, std::ref(results[static_cast<size_t>(d)]));
  }
  for (auto& controller : controllers) controller.join();

  int wrong = 0;
  int gaveUp = 0;
  for (const auto& r : results) {
    wrong += r.wrongResults;
    gaveUp += r.stopsThatGaveUp;
  }
  EXPECT_EQ(wrong, 0) << gaveUp << " stops took 1 s or more (gave up on a worker)";
  EXPECT_EQ(badFrames.load(), 0);
  EXPECT_EQ(strayFrames.load(), 0);
  EXPECT_GT(tourFrames.load(), 0) << "the workers stepped";
  // The frames sent after the last Release: none may come, though every
  // driver's last tour had no pause between its steps.
  const long long before = frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames.load(), before);
}

}  // namespace
