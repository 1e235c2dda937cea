// SPDX-License-Identifier: Apache-2.0
// What a frame costs: Control with a movement code, called through the
// driver's table as a host calls it, against the least any encoder could do,
// a 7-byte frame filled on the stack and handed to the same SendProc.
//
// Run: build/default/bin/frame_bench   (see bench/README.md)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "hand_filled_frame.h"
#include "send_sink.h"
#include "tarvex/tarvex.h"

namespace {

using tarvex::bench::SinkSend;

// Sync, address, command, three data bytes and checksum, as code 1 has them,
// from a speed and an address the compiler cannot know, handed to the host's
// SendProc through a pointer, as any driver holds it.
void BM_HandFilledFrame(benchmark::State& state) {
  uint16_t speed = 0x4E4E;
  uint32_t addressWord = 5u << 16 | 0x17;
  CXDrv* driver = nullptr;
  SendProc send = &SinkSend;
  benchmark::DoNotOptimize(driver);
  benchmark::DoNotOptimize(send);
  for (auto _ : state) {
    benchmark::DoNotOptimize(speed);
    benchmark::DoNotOptimize(addressWord);
    tarvex::bench::SendHandFilledFrame(send, driver, speed, addressWord);
  }
}
BENCHMARK(BM_HandFilledFrame)->Repetitions(5);

// Control through the table. The driver comes from the factory in another
// file, so the compiler knows only its interface, as a host does.
void BM_ControlMovement(benchmark::State& state) {
  CXDrv* driver = nullptr;
  FactroyCXDrv(&driver, 5, 0, &SinkSend, 0);
  driver->SetAddress(5, 0x17, 0);
  const int code = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver);
    driver->Control(code, nullptr, 0);
  }
  driver->Release();
}
// Codes 1 (one bit) and 8 (the last movement row); 16, the stop, has a rule
// of its own.
BENCHMARK(BM_ControlMovement)->Arg(1)->Arg(8)->Arg(16)->Repetitions(5);

// The console report, plus each benchmark's median kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const auto& name = run.run_name;
        medians_[name.args.empty() ? name.function_name : name.function_name + "/" + name.args] =
            run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& Medians() const { return medians_; }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& medians = reporter.Medians();
  const auto baseline = medians.find("BM_HandFilledFrame");
  if (baseline == medians.end()) return 0;
  std::printf("\nControl against the hand-filled frame (medians; target 1.5 or less):\n");
  for (const auto& [name, time] : medians) {
    if (name != baseline->first)
      std::printf("  %-24s %.2f\n", name.c_str(), time / baseline->second);
  }
  return 0;
}
