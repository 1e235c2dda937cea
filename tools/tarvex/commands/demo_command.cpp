// SPDX-License-Identifier: Apache-2.0
// tarvex demo: a short session and tour on a virtual line, no hardware. It
// runs in a temporary working directory of its own, so the ini/PTZ.ini of
// the folder it was started in is never touched.
#include <filesystem>
#include <memory>

#include "camera/demo_head.h"
#include "commands/subcommand.h"
#include "host/session.h"
#include "host/stop_signal.h"
#include "host/work_folder.h"
#include "wire/code_table.h"

namespace tarvex::cli {

namespace {

void AddOptions(CLI::App&) {}

// A fresh folder with an empty ini/ in it, for the length of the demo.
std::unique_ptr<ScopedWorkFolder> EnterDemoFolder() {
  std::unique_ptr<ScopedWorkFolder> folder;
  try {
    folder = std::make_unique<ScopedWorkFolder>("tarvex-demo-");
  } catch (const RunError& failure) {
    throw RunError(std::string("demo: ") + failure.what());
  }
  std::error_code ignored;
  std::filesystem::create_directory(folder->path() / "ini", ignored);
  return folder;
}

int Run(const GlobalOptions& global) {
  if (global.json) throw UsageError("demo: --json is not offered: the demo is for reading");
  if (!global.workdir.empty())
    throw UsageError(
        "demo: --workdir is not taken: the demo runs in a temporary folder of its own");
  platform::CatchStopSignals();
  HostModule module(global.module);
  const std::unique_ptr<ScopedWorkFolder> folder = EnterDemoFolder();
  PrintLine("== tarvex info");
  PrintInfo(module, false);
  PrintLine("");
  // The module's frames go to a simulated head over a pseudo-terminal, a
  // real line; where there is none they are handed to it directly.
  FrameLog* shown = nullptr;
  camera::DemoHead head(module.DefaultLine(),
                        [&shown](const std::string& line) { shown->Text(line); });
  const std::string line = head.linePath();
  std::unique_ptr<SerialPort> port;
  if (!line.empty()) port = SerialPort::Open(line, module.DefaultLine());
  PrintLine(std::string("== camera 5, channel 5, address 0x17, ") +
            (line.empty() ? "frames handed to a simulated head"
                          : "a pseudo-terminal to a simulated head"));
  PrintLine("   time  channel  frame                 reading");
  PrintLine("          head: the simulated head half a second after each command");
  FrameLog log(false, port.get());
  // The demo is for reading on a terminal: its lines fit 80 columns.
  log.FitTo(80);
  shown = &log;
  log.SetTap([&head](const uint8_t* bytes, size_t size) { head.Tap(bytes, size); });
  Camera camera(module.exports(), 5, 5, 0x17, &log);
  const char* session[] = {
      "1",     "2",     "3",     "4",   "26:1", "5",  "6",  "7",  "8", "26:2",
      "9",     "10",    "11",    "12",  "13",   "14", "15", "16", "1", "speed:50,100",
      "25:42", "26:43", "27:44", "stop"};
  for (const char* word : session) {
    const HostCommand command = ParseHostCommand(word);
    log.Text("> " + command.word);
    const int result = camera.Control(command.code, command.parameter);
    if (result != 0)
      log.Text("  result " + std::to_string(result) + ": " + ResultMeaning(command.code, result));
    head.Step(0.5);
  }
  const std::vector<std::string> tour = {"1:0x2010:1", "2:0x4E4E:0"};
  log.Text("> tour 1:0x2010:1 2:0x4E4E:0   (preset:speed:dwell, about 3 s)");
  const int started = camera.Control(TARVEX_CODE_TOUR_START, BuildTourBlock(tour));
  bool followed = true;
  if (started == 0) {
    // Stops between two steps, well clear of the worker's 1 s rhythm.
    followed = head.Follow(2.9, [](int ms) { return platform::WaitForStopSignal(ms); });
  } else {
    log.Text("  result " + std::to_string(started) + ": " +
             ResultMeaning(TARVEX_CODE_TOUR_START, started));
  }
  camera.Control(TARVEX_CODE_TOUR_STOP, {});
  camera.Release();
  log.Text("> 162 (tour stopped), driver released");
  return followed ? kExitDone : kExitInterrupted;
}

}  // namespace

extern const Subcommand kDemoCommand{
    "demo", "a short session and tour driving a simulated head: no hardware needed", AddOptions,
    Run};

}  // namespace tarvex::cli
