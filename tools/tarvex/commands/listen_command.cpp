// SPDX-License-Identifier: Apache-2.0
// tarvex listen: a bus monitor that prints every frame arriving on a line.
#include <chrono>
#include <cstdio>

#include "commands/subcommand.h"
#include "host/open_line.h"
#include "host/session.h"
#include "host/stop_signal.h"
#include "line/line_address.h"
#include "wire/decode_output.h"

namespace tarvex::cli {

namespace {

// Also the pause after which whatever is pending is decided: at 9600 bit/s
// a byte takes about 1 ms, so a frame never pauses this long.
constexpr int kPollMs = 100;

struct ListenOptions {
  std::string port;
  std::string clock = "start";
  std::string connectTimeout = "3";
};
ListenOptions options;

void AddOptions(CLI::App& command) {
  static const std::string portHelp =
      "serial device (or COMn) to listen on, or a serial device server: " + NetworkForms(true) +
      "; udp://HOST:PORT takes the datagrams sent to that address";
  AddOptionRows(command,
                {
                    {"--port", &options.port, "PATH", portHelp.c_str(), OptionIs::kRequired},
                    ConnectTimeoutRow(&options.connectTimeout),
                    {"--clock", &options.clock, "start|wall",
                     "start: seconds since listening began; wall: UTC date and time (ISO 8601, "
                     "milliseconds)",
                     OptionIs::kDefaulted},
                });
  command.footer(
      "Ctrl-C stops and prints a summary. Exit status 0 when every frame was good, 1 when a "
      "bad checksum, a stray byte or a cut-off frame was seen.");
}

TimeColumn ParseClock(const std::string& clock) {
  if (clock == "start") return TimeColumn::kSinceStart;
  if (clock == "wall") return TimeColumn::kWall;
  throw UsageError("--clock takes start or wall, not '" + clock + "'");
}

double WallSecondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int Run(const GlobalOptions& global) {
  const TimeColumn column = ParseClock(options.clock);
  platform::CatchStopSignals();
  HostModule module(global.module);
  const ComParam line = module.DefaultLine();
  LineOptions open;
  open.line = line;
  open.connectTimeoutMs = ParseConnectTimeout(options.connectTimeout);
  open.receiveUdp = true;
  const std::unique_ptr<SerialPort> port = OpenLine(options.port, open);
  const auto start = std::chrono::steady_clock::now();
  DecodePrinter printer(stdout, global.json, column, WallSecondsNow());
  StreamDecoder decoder([&](const DecodeEvent& e) { printer.Print(e); });
  std::fprintf(stderr, "tarvex: listening on %s at %s; Ctrl-C stops\n", options.port.c_str(),
               LineText(line).c_str());
  const auto finish = [&] {
    decoder.Flush();
    printer.PrintSummary(decoder.summary());
    printer.Flush();
  };
  uint8_t buffer[512];
  try {
    while (!platform::WaitForStopSignal(0)) {
      const size_t n = port->Read(buffer, sizeof buffer, kPollMs);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (n > 0) {
        decoder.Feed(buffer, n, seconds);
      } else {
        decoder.Flush();
      }
      printer.Flush();
    }
  } catch (const RunError&) {
    // The line went away (an adapter pulled out): what was heard still counts.
    finish();
    throw;
  }
  finish();
  port->Close();
  return decoder.summary().Clean() ? kExitDone : kExitFailure;
}

}  // namespace

// A monitor: Ctrl-C is how it ends, with its summary.
extern const Subcommand kListenCommand{
    "listen", "print every frame that arrives on a line", AddOptions, Run, kExitDone, kExitDone};

}  // namespace tarvex::cli
