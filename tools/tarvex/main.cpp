// tarvex: a command-line host for the Tarvex PTZ driver module. It loads the
// module at run time, as a camera application does, and shows every frame
// the module sends.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "errors.h"

#ifndef TARVEX_VERSION
#define TARVEX_VERSION "unknown"
#endif

namespace {

using tarvex::cli::CameraOptions;
using tarvex::cli::GlobalOptions;

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

void AddCameraOptions(CLI::App* command, CameraOptions* options) {
  command
      ->add_option("--camera", options->camera,
                   "camera identifier (unsigned 64-bit), its key in ini/PTZ.ini")
      ->capture_default_str();
  command->add_option("--channel", options->channel, "channel, 0 to 65535")->capture_default_str();
  command->add_option("--address", options->address, "device address, 0 to 65535 (0x.. allowed)")
      ->capture_default_str();
  command->add_option("--port", options->port,
                      "serial device to write to; without it frames are only printed");
}

struct Options {
  GlobalOptions global;
  CameraOptions camera;
  std::string gapMs = "0";
  std::string forSeconds;
  std::string listenPort;
  std::vector<std::string> words;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tarvex: drive a camera head through the Tarvex module, watch a bus, decode frames"};
  app.set_version_flag("--version", std::string("tarvex ") + TARVEX_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(
      "Exit status: 0 done, 1 run-time failure, 2 bad command line.\n"
      "Run 'tarvex COMMAND --help' for a command's options.");
  Options o;
  app.add_option("--module", o.global.module,
                 "path of the module (default: beside this program, then the build tree)");
  app.add_flag("--json", o.global.json, "machine-readable output, one JSON object a line");
  app.add_option("--workdir", o.global.workdir,
                 "directory to run in (the module keeps speeds in its ini/PTZ.ini)");

  CLI::App* info = app.add_subcommand("info", "the module's name, connection and line defaults");

  CLI::App* send =
      app.add_subcommand("send", "run host commands on one camera and show each frame");
  AddCameraOptions(send, &o.camera);
  send->add_option("--gap", o.gapMs, "pause between commands, milliseconds")->capture_default_str();
  send->add_option("COMMAND", o.words,
                   "CODE or CODE:VALUE (1, 16, 25:42, 160:0x6432), stop, recall:N, speed:LO,HI")
      ->required();

  CLI::App* tour = app.add_subcommand(
      "tour", "run a preset tour until Ctrl-C or --for; stop it with code 162 on the way out");
  AddCameraOptions(tour, &o.camera);
  tour->add_option("--for", o.forSeconds, "stop after this many seconds");
  tour->add_option("ENTRY", o.words, "PRESET:SPEED:DWELL, e.g. 3:0x4E4E:5")->required();

  CLI::App* decode = app.add_subcommand(
      "decode", "decode frames given in hexadecimal, or raw bytes on standard input");
  decode->add_option("HEX", o.words, "frame bytes, e.g. EB17800431 31FD");

  CLI::App* listen = app.add_subcommand("listen", "print every frame that arrives on a line");
  listen->add_option("--port", o.listenPort, "serial device to listen on")->required();

  CLI::App* demo =
      app.add_subcommand("demo", "a short session and tour on a virtual line: no hardware needed");

  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "tarvex: " + CLI::FailureMessage::simple(failed, error);
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      std::fprintf(stderr,
                   "tarvex: unknown command '%s' (commands: info, send, tour, decode, listen, "
                   "demo)\n",
                   app.remaining().front().c_str());
      return kUsageStatus;
    }
    const int status = app.exit(error);
    return status == 0 ? 0 : kUsageStatus;
  }

  try {
    if (*info) return tarvex::cli::RunInfo(o.global);
    if (*send) return tarvex::cli::RunSend(o.global, o.camera, o.gapMs, o.words);
    if (*tour) return tarvex::cli::RunTour(o.global, o.camera, o.forSeconds, o.words);
    if (*decode) return tarvex::cli::RunDecode(o.global, o.words);
    if (*listen) return tarvex::cli::RunListen(o.global, o.listenPort);
    if (*demo) return tarvex::cli::RunDemo(o.global);
  } catch (const tarvex::cli::UsageError& error) {
    std::fprintf(stderr, "tarvex: %s\n", error.what());
    return kUsageStatus;
  } catch (const tarvex::cli::RunError& error) {
    std::fprintf(stderr, "tarvex: %s\n", error.what());
    return kFailureStatus;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvex: %s\n", error.what());
    return kFailureStatus;
  }
  return kUsageStatus;
}
