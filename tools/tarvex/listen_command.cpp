// tarvex listen: a bus monitor that prints every frame arriving on a line.
#include <cstdio>

#include "session.h"
#include "stop_signal.h"

namespace tarvex::cli {

namespace {

constexpr int kPollMs = 100;

struct ListenOptions {
  std::string port;
};
ListenOptions options;

void AddOptions(CLI::App& command) {
  command.add_option("--port", options.port, "serial device to listen on")->required();
}

int Run(const GlobalOptions& global) {
  platform::CatchStopSignals();
  HostModule module(global.module);
  const ComParam line = module.DefaultLine();
  const std::unique_ptr<SerialPort> port = SerialPort::Open(options.port, line);
  FrameLog clock(global.json, nullptr);
  std::fprintf(stderr, "tarvex: listening on %s at %s; Ctrl-C stops\n", options.port.c_str(),
               LineText(line).c_str());
  FrameScanner scanner;
  uint8_t buffer[512];
  while (!platform::WaitForStopSignal(0)) {
    const size_t n = port->Read(buffer, sizeof buffer, kPollMs);
    const double seconds = clock.Seconds();
    // A pause on the line ends whatever was pending: frames come whole.
    PrintScanEvents(n > 0 ? scanner.Feed(buffer, n) : scanner.Flush(), global.json, &seconds);
  }
  const double seconds = clock.Seconds();
  PrintScanEvents(scanner.Flush(), global.json, &seconds);
  port->Close();
  return kExitDone;
}

}  // namespace

extern const Subcommand kListenCommand{"listen", "print every frame that arrives on a line",
                                       AddOptions, Run};

}  // namespace tarvex::cli
