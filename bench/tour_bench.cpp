// SPDX-License-Identifier: Apache-2.0
// The preset tour's timing and idle cost, on real threads and clocks.
//
//   BM_FirstFrameDelay   100 starts: from StartTour's return to the first
//                        frame (ideal 41 ms)
//   BM_StopDuringDwell   100 stops of a worker waiting out a long dwell:
//                        how long StopTour takes (ideal 10 ms)
//   BM_IdleTours         1,000 drivers with running tours of 255 s dwells:
//                        processor time of the whole process over 5 s, the
//                        memory each running tour takes, and the time to
//                        release them all
//
// The first two report the median and the 99th percentile of the 100.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tarvex/tarvex.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex frameMutex;
std::condition_variable frameArrived;
long framesSeen = 0;
Clock::time_point lastFrame;

int TARVEX_CDECL NoteFrame(CXDrv*, int, const unsigned char*, int, int) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> hold(frameMutex);
  ++framesSeen;
  lastFrame = now;
  frameArrived.notify_all();
  return 0;
}

// Waits until `count` frames in all have been seen; the time of the last.
Clock::time_point WaitForFrames(long count) {
  std::unique_lock<std::mutex> hold(frameMutex);
  frameArrived.wait(hold, [&] { return framesSeen >= count; });
  return lastFrame;
}

long FramesSoFar() {
  std::lock_guard<std::mutex> hold(frameMutex);
  return framesSeen;
}

// A one-entry tour whose dwell outlasts any benchmark.
unsigned char kLongDwell[] = {1, 7, 0x4E, 0x4E, 255};

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(benchmark::State& state, std::vector<double> samples, double ideal) {
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[(samples.size() * 99) / 100 - 1];
  state.counters["max_ms"] = samples.back();
  state.counters["ideal_ms"] = ideal;
}

CXDrv* Create(unsigned id) {
  CXDrv* driver = nullptr;
  FactroyCXDrv(&driver, id, 0, &NoteFrame, 0);
  return driver;
}

void BM_FirstFrameDelay(benchmark::State& state) {
  CXDrv* driver = Create(1);
  std::vector<double> samples;
  for (auto _ : state) {
    const long before = FramesSoFar();
    driver->Control(161, kLongDwell, sizeof kLongDwell);
    const auto started = Clock::now();
    const auto first = WaitForFrames(before + 1);
    const double delay = Milliseconds(first - started);
    samples.push_back(delay);
    state.SetIterationTime(delay / 1000);
    driver->Control(162, nullptr, 0);
  }
  driver->Release();
  Report(state, samples, 41);
}
BENCHMARK(BM_FirstFrameDelay)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopDuringDwell(benchmark::State& state) {
  CXDrv* driver = Create(2);
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = FramesSoFar();
    driver->Control(161, kLongDwell, sizeof kLongDwell);
    WaitForFrames(before + 1);  // the worker is now in its 255 s dwell
    state.ResumeTiming();
    const auto started = Clock::now();
    driver->Control(162, nullptr, 0);
    const double took = Milliseconds(Clock::now() - started);
    samples.push_back(took);
    state.SetIterationTime(took / 1000);
  }
  driver->Release();
  Report(state, samples, 10);
}
BENCHMARK(BM_StopDuringDwell)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ResidentKilobytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_IdleTours(benchmark::State& state) {
  const int tours = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<CXDrv*> drivers;
    const long residentBefore = ResidentKilobytes();
    const long before = FramesSoFar();
    for (int i = 0; i < tours; ++i) {
      drivers.push_back(Create(static_cast<unsigned>(100 + i)));
      drivers.back()->Control(161, kLongDwell, sizeof kLongDwell);
    }
    WaitForFrames(before + tours);  // every worker has taken its step
    const long residentAfter = ResidentKilobytes();

    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idleCpu = ProcessCpuSeconds() - cpuBefore;

    const auto releaseStarted = Clock::now();
    for (CXDrv* driver : drivers) driver->Release();
    const double release = Milliseconds(Clock::now() - releaseStarted);

    state.counters["cpu_ms_in_5s"] = idleCpu * 1000;
    state.counters["kb_per_tour"] = static_cast<double>(residentAfter - residentBefore) / tours;
    state.counters["release_all_ms"] = release;
    state.SetIterationTime(release / 1000);
  }
}
BENCHMARK(BM_IdleTours)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
