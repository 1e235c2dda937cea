// tarvex demo: a short session and tour on a virtual line, no hardware.
#include <cstdio>

#include "camera/demo_head.h"
#include "session.h"
#include "stop_signal.h"

namespace tarvex::cli {

namespace {

constexpr int kTourStart = 161;
constexpr int kTourStop = 162;

void AddOptions(CLI::App&) {}

int Run(const GlobalOptions& global) {
  platform::CatchStopSignals();
  HostModule module(global.module);
  EnterWorkdir(global);
  std::printf("== tarvex info\n");
  PrintInfo(module, false);
  // The module's frames go to a simulated head over a pseudo-terminal, a
  // real line; where there is none they are handed to it directly.
  FrameLog* shown = nullptr;
  camera::DemoHead head(module.DefaultLine(),
                        [&shown](const std::string& line) { shown->Text(line); });
  const std::string line = head.linePath();
  std::unique_ptr<SerialPort> port;
  if (!line.empty()) port = SerialPort::Open(line, module.DefaultLine());
  std::printf(
      "\n== camera 5 on channel 5, device address 0x17, %s\n",
      line.empty() ? "frames handed to a simulated head" : "a pseudo-terminal to a simulated head");
  std::printf("   time  channel  frame                 reading\n");
  std::printf("          head: the simulated head half a second after each command\n");
  std::fflush(stdout);
  FrameLog log(false, port.get());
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
  const int started = camera.Control(kTourStart, BuildTourBlock(tour));
  if (started == 0) {
    // Stops between two steps, well clear of the worker's 1 s rhythm.
    head.Follow(2.9, [](int ms) { return platform::WaitForStopSignal(ms); });
  } else {
    log.Text("  result " + std::to_string(started) + ": " + ResultMeaning(kTourStart, started));
  }
  camera.Control(kTourStop, {});
  camera.Release();
  log.Text("> 162 (tour stopped), driver released");
  return kExitDone;
}

}  // namespace

extern const Subcommand kDemoCommand{
    "demo", "a short session and tour driving a simulated head: no hardware needed", AddOptions,
    Run};

}  // namespace tarvex::cli
