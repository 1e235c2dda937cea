// tarvex decode: frames given in hexadecimal, or raw bytes on standard input.
#include "console.h"
#include "session.h"

namespace tarvex::cli {

namespace {

struct DecodeOptions {
  std::vector<std::string> hex;
};
DecodeOptions options;

void AddOptions(CLI::App& command) {
  command.add_option("HEX", options.hex, "frame bytes, e.g. EB17800431 31FD");
}

int Run(const GlobalOptions& global) {
  const std::vector<uint8_t> bytes =
      options.hex.empty() ? platform::ReadStandardInput() : ParseHexBytes(options.hex);
  FrameScanner scanner;
  PrintScanEvents(scanner.Feed(bytes.data(), bytes.size()), global.json, nullptr);
  PrintScanEvents(scanner.Flush(), global.json, nullptr);
  return kExitDone;
}

}  // namespace

extern const Subcommand kDecodeCommand{
    "decode", "decode frames given in hexadecimal, or raw bytes on standard input", AddOptions,
    Run};

}  // namespace tarvex::cli
