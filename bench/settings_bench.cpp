// SPDX-License-Identifier: Apache-2.0
// What the settings file costs at scale: PTZ.ini with 10, 1,000 and 10,000
// cameras in section "Tarvex", between two other sections of the same size.
//
//   BM_CreateDriver/N        create and release one driver (one read)
//   BM_CreateDriverCold/N    the same right after the file changed, so that
//                            nothing kept from an earlier read may be used
//   BM_SaveSpeed/N           one code 160 (one rewrite, flushed to disk)
//   BM_CreateAllDrivers/N    create a driver for every camera of the file in
//                            turn, then release them all (target for 10,000:
//                            under 0.5 s)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "send_sink.h"
#include "tarvex/tarvex.h"

namespace {

namespace fs = std::filesystem;
using tarvex::bench::SinkSend;

// A working directory holding ini/PTZ.ini with `cameras` cameras (ids 1 to
// cameras, speeds 1000 + id) and as many keys in a section before and after.
class SettingsFile {
 public:
  explicit SettingsFile(int cameras) : previous_(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "tarvex-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    fs::create_directory(dir_ / "ini");
    std::ofstream out(dir_ / "ini" / "PTZ.ini", std::ios::binary);
    out << "[Before]\r\n";
    for (int i = 1; i <= cameras; ++i) out << "key" << i << "=value " << i << "\r\n";
    out << "\r\n[Tarvex]\r\n";
    for (int i = 1; i <= cameras; ++i) out << i << "=" << 1000 + i << "\r\n";
    out << "\r\n[After]\r\n";
    for (int i = 1; i <= cameras; ++i) out << "other" << i << "=" << i << "\r\n";
    out.close();
    fs::current_path(dir_);
    // A file changed within the last ticks of the file clock is read anew
    // at every access; a host's settings file is older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SettingsFile() {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Changes the file's times as an editor that rewrites it in place would.
  void Touch(long seconds) const {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, "ini/PTZ.ini", times, 0);
  }

 private:
  fs::path previous_;
  fs::path dir_;
};

CXDrv* Create(unsigned id) {
  CXDrv* driver = nullptr;
  FactroyCXDrv(&driver, id, 0, &SinkSend, 0);
  return driver;
}

void BM_CreateDriver(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  SettingsFile file(cameras);
  const auto id = static_cast<unsigned>(cameras / 2 + 1);
  for (auto _ : state) Create(id)->Release();
}
BENCHMARK(BM_CreateDriver)->Arg(10)->Arg(1000)->Arg(10000);

void BM_CreateDriverCold(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  SettingsFile file(cameras);
  const auto id = static_cast<unsigned>(cameras / 2 + 1);
  long seconds = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    file.Touch(++seconds);
    state.ResumeTiming();
    Create(id)->Release();
  }
}
BENCHMARK(BM_CreateDriverCold)->Arg(10)->Arg(1000)->Arg(10000);

void BM_SaveSpeed(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  SettingsFile file(cameras);
  CXDrv* driver = Create(static_cast<unsigned>(cameras / 2 + 1));
  unsigned char speed[2] = {0, 0};
  for (auto _ : state) {
    ++speed[0];  // a new value each time, so that each save writes the file
    driver->Control(160, speed, 2);
  }
  driver->Release();
}
BENCHMARK(BM_SaveSpeed)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_CreateAllDrivers(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  SettingsFile file(cameras);
  std::vector<CXDrv*> drivers(static_cast<size_t>(cameras));
  for (auto _ : state) {
    for (int i = 0; i < cameras; ++i)
      drivers[static_cast<size_t>(i)] = Create(static_cast<unsigned>(i + 1));
    state.PauseTiming();
    for (CXDrv* driver : drivers) driver->Release();
    state.ResumeTiming();
  }
  state.counters["drivers"] = cameras;
}
BENCHMARK(BM_CreateAllDrivers)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
