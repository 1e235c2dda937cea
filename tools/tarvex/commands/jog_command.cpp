// SPDX-License-Identifier: Apache-2.0
// tarvex jog: drive one camera from the keyboard. Keys become host commands
// through the jog controller; a move lasts while the key's auto-repeat keeps
// coming, and every way out stops the camera before the line and the
// terminal get their settings back.
#include <chrono>
#include <cstdio>

#include "camera/pseudo_terminal.h"
#include "commands/jog_keys.h"
#include "commands/raw_terminal.h"
#include "commands/remote_camera.h"
#include "commands/subcommand.h"
#include "host/session.h"
#include "host/stop_signal.h"

namespace tarvex::cli {

namespace {

// The longest wait for a key, so that a stop signal or a failed write is
// seen soon even while nothing is typed.
constexpr int kLookMs = 50;
constexpr int kSpeedKind = 1;
constexpr int kSetSpeedCode = 160;

struct JogOptions {
  CameraOptions camera;
  ServerOptions server;
  std::string deadManMs = "250";
  std::string repeatDelayMs = "600";
  bool keepSpeed = false;
};
JogOptions options;

constexpr const char* kKeysHelp =
    "keys: arrows or w a s d move, Home/PgUp/End/PgDn or e z c the diagonals,\r\n"
    "      i o zoom in/out, f n focus far/near, ] [ iris open/close (held, as the moves),\r\n"
    "      space stops, + and - change the speed, 0 to 9 recall a preset, p then 0 to 9\r\n"
    "      stores one, q or Ctrl-C quits; letters mean the same in either case\r\n";

// The same for --help, without the terminal's carriage returns.
std::string KeysFooter() {
  std::string text = kKeysHelp;
  for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
  return text +
         "A speed changed with + or - is sent as code 160, which the module saves: at the end "
         "jog gives the camera the speed it had at the start, unless --keep-speed.";
}

void AddOptions(CLI::App& command) {
  AddCameraOptions(command, &options.camera);
  AddServerOptions(command, &options.server);
  AddOptionRows(
      command,
      {
          {"--dead-man", &options.deadManMs, "NUMBER",
           "stop a move when its key's repeat has not come for this long, milliseconds",
           OptionIs::kDefaulted},
          {"--repeat-delay", &options.repeatDelayMs, "NUMBER",
           "the keyboard's delay before a held key repeats, milliseconds", OptionIs::kDefaulted},
          {"--keep-speed", &options.keepSpeed, nullptr,
           "keep a speed changed with + or - after the end (saved by the module)"},
      });
  command.footer(KeysFooter());
}

uint16_t SpeedWord(const Camera& camera) {
  const void* word = camera.driver()->GetParam(kSpeedKind, 0);
  return word == nullptr ? 0 : *static_cast<const uint16_t*>(word);
}

void ShowState(const jog::Controller& jog, bool json) {
  if (json) return;
  const uint16_t word = jog.speedWord();
  const std::string moving = jog.moving() == 0 ? "still" : "moving " + jog::MoveName(jog.moving());
  std::printf("  speed %u,%u (word 0x%04X)  %s\r\n", word & 0xFF, word >> 8, word, moving.c_str());
  std::fflush(stdout);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sends what the controller asked for; false once the line fails.
bool Send(CameraSession& session, const std::vector<jog::Command>& commands) {
  for (const jog::Command& command : commands) {
    const std::string word =
        command.code == TARVEX_CODE_STOP ? "stop" : std::to_string(command.code);
    session.Run(HostCommand{word, command.code, command.parameter});
    if (session.log().LineFailed() || OutputClosed()) return false;
  }
  return true;
}

// Reads keys until q, Ctrl-C or a failed send; `send` runs what the
// controller asks for and is false once it cannot. True when interrupted.
template <typename SendFn>
bool DriveFromKeys(jog::Controller& jog, platform::RawTerminal& terminal, bool json, SendFn send) {
  bool interrupted = false;
  jog::KeyDecoder keys;
  while (!jog.quit()) {
    if (platform::WaitForStopSignal(0)) {
      interrupted = true;
      break;
    }
    int wait = kLookMs;
    if (jog.DeadlineMs() >= 0)
      wait = static_cast<int>(
          std::min<int64_t>(wait, std::max<int64_t>(0, jog.DeadlineMs() - NowMs())));
    uint8_t bytes[256];
    const long n = terminal.Read(bytes, sizeof bytes, wait);
    if (n < 0) {
      // The terminal went: a hang-up, whether or not its SIGHUP came first.
      interrupted = true;
      break;
    }
    std::vector<jog::KeyPress> presses;
    keys.Feed(bytes, static_cast<size_t>(n), &presses);
    for (const jog::KeyPress& press : presses)
      if (press.key == jog::Key::kQuit && press.value == jog::kQuitInterrupted) interrupted = true;
    const int movingBefore = jog.moving();
    const uint16_t speedBefore = jog.speedWord();
    bool sent = true;
    for (const jog::KeyPress& press : presses) sent = sent && send(jog.OnKey(press, NowMs()));
    sent = sent && send(jog.OnTime(NowMs()));
    if (!sent) break;
    if (jog.moving() != movingBefore || jog.speedWord() != speedBefore) ShowState(jog, json);
  }
  return interrupted;
}

// Through a server: a move this client set is stopped by the server too
// if the jog dies without its own stop.
int RunOnServer(const GlobalOptions& global, const jog::Timing& timing) {
  platform::CatchStopSignals();
  platform::RawTerminal terminal;
  RemoteCamera remote(global, options.server, options.camera.camera);
  const uint16_t startSpeed = remote.SpeedWord();
  jog::Controller jog(startSpeed, timing);
  if (!global.json) std::printf("%s", kKeysHelp);
  ShowState(jog, global.json);
  auto send = [&](const std::vector<jog::Command>& commands) {
    for (const jog::Command& command : commands) {
      const std::string word = command.code == 16 ? "stop" : std::to_string(command.code);
      try {
        remote.Run(HostCommand{word, command.code, command.parameter}, false);
      } catch (const RunError& error) {
        Notice(error.what());
        return false;
      }
      remote.link().Pump(0);
    }
    return !OutputClosed();
  };
  const bool interrupted = DriveFromKeys(jog, terminal, global.json, send);
  send(jog.OnKey({jog::Key::kQuit}, NowMs()));
  if (!options.keepSpeed && jog.speedWord() != startSpeed)
    send({{kSetSpeedCode,
           {static_cast<uint8_t>(startSpeed & 0xFF), static_cast<uint8_t>(startSpeed >> 8)}}});
  remote.Wait(remote.Seconds() + 0.1);
  return interrupted ? kExitInterrupted : kExitDone;
}

int Run(const GlobalOptions& global) {
  jog::Timing timing;
  timing.deadManMs = static_cast<int>(ParseNumber("--dead-man", options.deadManMs, 20, 10000));
  timing.repeatDelayMs =
      static_cast<int>(ParseNumber("--repeat-delay", options.repeatDelayMs, 0, 10000));
  CheckServerOrPort(options.server, options.camera);
  if (!options.server.server.empty()) return RunOnServer(global, timing);
  const CameraSettings settings = ParseCamera(options.camera);

  platform::CatchStopSignals();
  platform::RawTerminal terminal;
  CameraSession session(global, options.camera, settings);
  // Each frame's line fits the terminal's width, as send's do.
  session.log().FitTo(static_cast<size_t>(platform::StandardOutputColumns()));
  const uint16_t startSpeed = SpeedWord(session.camera());
  jog::Controller jog(startSpeed, timing);
  if (!global.json) std::printf("%s", kKeysHelp);
  ShowState(jog, global.json);

  const bool interrupted = DriveFromKeys(
      jog, terminal, global.json,
      [&](const std::vector<jog::Command>& commands) { return Send(session, commands); });
  Send(session, jog.OnKey({jog::Key::kQuit}, NowMs()));
  if (!options.keepSpeed && jog.speedWord() != startSpeed && !session.log().LineFailed()) {
    // The module saved each step: the saved speed goes back as it was.
    session.Run(HostCommand{
        "160 (the speed at the start)",
        kSetSpeedCode,
        {static_cast<uint8_t>(startSpeed & 0xFF), static_cast<uint8_t>(startSpeed >> 8)}});
  }
  Ending ending = Ending::kDone;
  if (session.log().LineFailed()) ending = Ending::kLineFailed;
  if (OutputClosed()) ending = Ending::kOutputClosed;
  if (interrupted) ending = Ending::kInterrupted;
  return session.Finish(ending);
}

}  // namespace

extern const Subcommand kJogCommand{
    "jog", "drive one camera from the keyboard (arrows, space stops)", AddOptions, Run};

}  // namespace tarvex::cli
