// SPDX-License-Identifier: Apache-2.0
// What decoding a noisy line costs.
//
//   BM_DecodeInProcess   the stream decoder and the text printer over 4 MB
//                        of random bytes, printed to /dev/null: throughput
//   BM_ToolDecode100MB   `tarvex decode` as a user runs it: 100 MB of
//                        random bytes through a pipe into standard input,
//                        the output to /dev/null, the tool pinned to one
//                        processor. Reports its processor time, the wall
//                        time and its peak resident memory (targets: under
//                        3 s, at most 16 MB)
//
// Random bytes are the worst case: a sync byte every 256 bytes on average,
// each the start of a bad frame, and stray runs in between.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wire/decode.h"
#include "wire/decode_output.h"

namespace {

// xorshift64*: the same bytes on every run.
void FillRandom(std::vector<uint8_t>& bytes, uint64_t& state) {
  for (uint8_t& b : bytes) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    b = static_cast<uint8_t>((state * 0x2545F4914F6CDD1Dull) >> 56);
  }
}

void BM_DecodeInProcess(benchmark::State& state) {
  std::vector<uint8_t> bytes(4 << 20);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  FillRandom(bytes, seed);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    tarvex::cli::DecodePrinter printer(sink, false, tarvex::cli::TimeColumn::kNone);
    tarvex::cli::StreamDecoder decoder(
        [&](const tarvex::cli::DecodeEvent& e) { printer.Print(e); });
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      decoder.Feed(bytes.data() + at, 65536, 0);
      printer.Flush();
    }
    decoder.Flush();
    printer.PrintSummary(decoder.summary());
    printer.Flush();
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeInProcess)->Unit(benchmark::kMillisecond);

std::string ToolPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "tarvex";
}

// The first processor this process may run on.
int FirstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return 0;
}

// Argument 0: `tarvex decode`; 1: `tarvex --json decode`, whose records
// are built with the JSON library.
void BM_ToolDecode100MB(benchmark::State& state) {
  const std::string tool = ToolPath();
  const bool json = state.range(0) != 0;
  const size_t total = 100u << 20;
  for (auto _ : state) {
    int input[2];
    if (pipe(input) != 0) state.SkipWithError("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(FirstAllowedCpu(), &one);
      sched_setaffinity(0, sizeof one, &one);
      dup2(input[0], STDIN_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      close(input[0]);
      close(input[1]);
      if (json) {
        execl(tool.c_str(), tool.c_str(), "--json", "decode", static_cast<char*>(nullptr));
      } else {
        execl(tool.c_str(), tool.c_str(), "decode", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(input[0]);
    std::vector<uint8_t> chunk(1 << 16);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (size_t sent = 0; sent < total; sent += chunk.size()) {
      FillRandom(chunk, seed);
      for (size_t at = 0; at < chunk.size();) {
        const ssize_t n = write(input[1], chunk.data() + at, chunk.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
    }
    close(input[1]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    // Random bytes hold bad frames: the tool says so with status 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) state.SkipWithError("tarvex decode failed");
    state.counters["cpu_s"] = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.counters["wall_s"] = wall;
    state.counters["max_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ToolDecode100MB)
    ->ArgName("json")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
