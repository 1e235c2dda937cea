// SPDX-License-Identifier: Apache-2.0
#include "host/session.h"

#include <cstdio>
#include <filesystem>

#include "host/open_line.h"
#include "host/settings_file.h"
#include "host/stop_signal.h"
#include "line/line_address.h"
#include "wire/code_table.h"
#include "wire/decode.h"
#include "wire/number_text.h"

namespace tarvex::cli {

namespace {

// How long the main thread sleeps between looks at the line and the clock.
constexpr int kPollMs = 100;
// The largest speed byte the heads honour: S(100) = 63.
constexpr int kFastestSpeedByte = 100;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// The camera's scaling of the speed word's bytes: pan and tilt speeds
// S(v) = v*63/100, the lens speed L(v) = v*8/100.
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::kDone:
      return "done";
    case Ending::kTimeUp:
      return "time_up";
    case Ending::kInterrupted:
      return "interrupted";
    case Ending::kOutputClosed:
      return "output_closed";
    case Ending::kLineFailed:
      return "line_failed";
  }
  return "done";
}

}  // namespace

std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

std::string DisplayName(const HostModule& module) {
  char name[128] = {};
  module.exports().getDrvInfo(name, nullptr, nullptr);
  name[sizeof name - 1] = '\0';
  return name;
}

void AddCameraOptions(CLI::App& command, CameraOptions* options) {
  static const std::string portHelp =
      "serial device (or COMn) to write to, or a serial device server: " + NetworkForms() +
      "; without it frames are only shown, nothing is written";
  AddOptionRows(
      command,
      {
          {"--camera", &options->camera, "NUMBER",
           "camera identifier (unsigned 64-bit), its key in ini/PTZ.ini", OptionIs::kDefaulted},
          {"--channel", &options->channel, "NUMBER", "channel, 0 to 65535", OptionIs::kDefaulted},
          {"--address", &options->address, "NUMBER", "device address, 0 to 255 (0x.. allowed)",
           OptionIs::kDefaulted},
          {"--port", &options->port, "PATH", portHelp.c_str()},
          ConnectTimeoutRow(&options->connectTimeout),
      });
}

OptionRow ConnectTimeoutRow(std::string* seconds) {
  return {"--connect-timeout", seconds, "SECONDS",
          "seconds to wait for a network --port's server to answer", OptionIs::kDefaulted};
}

OptionRow ForRow(std::string* seconds) {
  return {"--for", seconds, "SECONDS", "stop after this many seconds"};
}

CameraSettings ParseCamera(const CameraOptions& options) {
  return CameraSettings{
      ParseUnsigned64("--camera", options.camera),
      static_cast<int>(ParseNumber("--channel", options.channel, 0, 0xFFFF)),
      static_cast<int>(ParseNumber("--address", options.address, 0, 0xFF)),
  };
}

void EnterWorkdir(const GlobalOptions& global) {
  if (global.workdir.empty()) return;
  std::error_code failure;
  std::filesystem::current_path(global.workdir, failure);
  if (failure)
    throw RunError("cannot enter --workdir " + global.workdir + ": " + failure.message());
}

std::string LineText(const ComParam& line) {
  return std::to_string(line.baudRate) + " bit/s, parity " + std::string(1, line.parity) + ", " +
         std::to_string(line.dataBits) + " data bits, " + std::to_string(line.stopBits) +
         (line.stopBits == 1 ? " stop bit" : " stop bits");
}

void PrintInfo(const HostModule& module, bool json) {
  const ComParam line = module.DefaultLine();
  const int connectType = module.exports().getConnectType();
  const std::string name = DisplayName(module);
  if (json) {
    JsonRecord record("info");
    record.Text("module", module.path())
        .Text("version", module.FileVersion())
        .Text("handle", PointerText(module.handle()))
        .Text("name", name)
        .Int("connect_type", connectType)
        .Int("baud_rate", line.baudRate)
        .Text("parity", std::string(1, line.parity))
        .Int("data_bits", line.dataBits)
        .Int("stop_bits", line.stopBits)
        .Int("aux_byte", line.auxByte)
        .Int("aux_word1", line.auxWord1)
        .Int("aux_word2", line.auxWord2)
        .Int("aux_dword", line.auxDword);
    PrintLine(record.str());
    return;
  }
  PrintLine("module       " + module.path());
  PrintLine("version      " + module.FileVersion());
  PrintLine("handle       " + PointerText(module.handle()));
  PrintLine("name         " + name);
  PrintLine("connection   " + std::to_string(connectType) +
            (connectType == 1 ? " (serial line)" : ""));
  PrintLine("line         " + LineText(line));
  PrintLine("host fields  auxByte " + std::to_string(line.auxByte) + ", auxWord1 " +
            std::to_string(line.auxWord1) + ", auxWord2 " + Hex(line.auxWord2, 4) + ", auxDword " +
            std::to_string(line.auxDword));
}

void ShowSpeedWord(bool json, uint64_t deviceId, uint16_t word) {
  const int pan = ScaleS(word & 0xFF);
  const int tilt = ScaleS(word >> 8);
  const int lens = ScaleL(word >> 8);
  JsonRecord record = EventRecord("speed_word");
  record.Text("camera", std::to_string(deviceId))
      .Int("speed", word)
      .Int("pan_speed", pan)
      .Int("tilt_speed", tilt)
      .Int("lens_speed", lens);
  PrintEither(json, record,
              "speed word   " + Hex(word, 4) + " (" + std::to_string(word) + ") for camera " +
                  std::to_string(deviceId) + ": pan " + std::to_string(pan) + ", tilt " +
                  std::to_string(tilt) + ", lens " + std::to_string(lens));
  WarnAboutSpeed(deviceId, word);
}

void WarnAboutSpeed(uint64_t deviceId, uint16_t word) {
  const std::string camera = "camera " + std::to_string(deviceId);
  const int pan = ScaleS(word & 0xFF);
  const int tilt = ScaleS(word >> 8);
  if (word == 0) {
    Notice("warning: " + camera + " has speed word 0: the camera will not move");
  } else if (pan == 0 || tilt == 0) {
    Notice("warning: " + camera + " has speed word " + Hex(word, 4) + ": its " +
           (pan == 0 ? "pan" : "tilt") + " speed is 0, the camera will not move that way");
  }
  // The heads take pan and tilt speeds up to S(100) = 63.
  const int fastest = ScaleS(kFastestSpeedByte);
  if (pan > fastest || tilt > fastest)
    Notice("warning: " + camera + " has speed word " + Hex(word, 4) + " (bytes " +
           std::to_string(word & 0xFF) + "," + std::to_string(word >> 8) + "): a byte above " +
           std::to_string(kFastestSpeedByte) + " gives a speed above " + std::to_string(fastest) +
           " (here pan " + std::to_string(pan) + ", tilt " + std::to_string(tilt) +
           "), which the heads do not take");
}

double ParseSeconds(const std::string& what, const std::string& text) {
  if (text.empty()) return -1;
  double seconds = 0;
  if (!ReadWholeNumber(text, &seconds) || !(seconds > 0) || seconds > 1e6)
    throw UsageError(what + ": " + Quoted(text) + " is not a time in seconds above 0");
  return seconds;
}

void CameraSession::LastResort::Hold(SerialPort* port) {
  platform::SetLastResort([](void* held) { static_cast<SerialPort*>(held)->RestoreNow(); }, port);
}

CameraSession::LastResort::~LastResort() { platform::SetLastResort(nullptr, nullptr); }

namespace {

std::unique_ptr<SerialPort> OpenLineThenEnter(const CameraOptions& options,
                                              const HostModule& module,
                                              const GlobalOptions& global) {
  std::unique_ptr<SerialPort> port;
  LineOptions line;
  line.line = module.DefaultLine();
  line.connectTimeoutMs = ParseConnectTimeout(options.connectTimeout);
  if (!options.port.empty()) port = OpenLine(options.port, line);
  // As the module at its load: a relative TARVEX_SETTINGS_DIR is taken from
  // the folder the tool started in.
  FixedSettingsDir();
  EnterWorkdir(global);
  return port;
}

}  // namespace

CameraSession::CameraSession(const GlobalOptions& global, const CameraOptions& options,
                             const CameraSettings& settings)
    : json_(global.json),
      deviceId_(settings.deviceId),
      module_(global.module),
      port_(OpenLineThenEnter(options, module_, global)),
      log_(global.json, port_.get()),
      camera_(module_.exports(), settings.deviceId, settings.channel, settings.address, &log_),
      channel_(settings.channel),
      stopFrames_(CaptureStopFrames(module_.exports(), settings.deviceId, settings.channel,
                                    settings.address)) {
  if (port_ != nullptr) {
    lastResort_.Hold(port_.get());
  } else {
    Notice("no --port given: frames are only shown, nothing is written to a line");
  }
  ShowSpeedWord(json_, deviceId_, camera_.SpeedWord());
}

CameraSession::~CameraSession() = default;

void CameraSession::CheckSaved(uint16_t word, const SettingsSnapshot& before, double seconds) {
  const uint16_t readBack = SavedSpeedWord(module_.exports(), deviceId_);
  const SaveOutcome outcome = JudgeSave(before, deviceId_, word, readBack, seconds);
  JsonRecord record = EventRecord("speed_saved");
  record.Text("camera", std::to_string(deviceId_)).Int("speed", word).Bool("saved", outcome.saved);
  if (outcome.saved) {
    log_.Either(record.Text("file", SettingsFileShown()),
                "  saved in " + SettingsFileShown() +
                    (outcome.unchanged ? " (it held that speed already)" : ""));
    return;
  }
  // Said once, on standard error; a script reads the record.
  log_.Json(record.Text("reason", outcome.why));
  Notice("warning: speed " + Hex(word, 4) + " not saved: " + outcome.why);
}

int CameraSession::Run(const HostCommand& command) {
  log_.Text("> " + command.word);
  // Nobody reads what it would say: the run ends before this command.
  if (OutputClosed()) return 0;
  const bool speed = command.code == TARVEX_CODE_SET_SPEED;
  const SettingsSnapshot before = speed ? TakeSettingsSnapshot() : SettingsSnapshot{};
  const double started = log_.Seconds();
  const int result = camera_.Control(command.code, command.parameter);
  if (result != 0) {
    resultFailed_ = true;
    const std::string meaning = ResultMeaning(command.code, result);
    JsonRecord record("result");
    record.Text("word", command.word)
        .Int("code", command.code)
        .Int("result", result)
        .Text("meaning", meaning);
    log_.Either(record, "  result " + std::to_string(result) + ": " + meaning);
    return result;
  }
  if (command.code == TARVEX_CODE_TOUR_START) touring_ = true;
  if (command.code == TARVEX_CODE_TOUR_STOP) {
    touring_ = false;
    // "> 162" is the text; a script still sees the tour code as an event.
    log_.Json(EventRecord("tour_stop").Int("code", TARVEX_CODE_TOUR_STOP).Text("why", "command"));
  }
  if (speed) {
    const uint16_t word = camera_.SpeedWord();
    WarnAboutSpeed(deviceId_, word);
    CheckSaved(word, before, log_.Seconds() - started);
  }
  return result;
}

Ending CameraSession::Wait(double untilSeconds) {
  for (;;) {
    if (OutputClosed()) return Ending::kOutputClosed;
    if (log_.LineFailed()) return Ending::kLineFailed;
    // A server that closed the connection is news before the next frame.
    if (port_ != nullptr && !port_->Gone().empty()) return Ending::kLineFailed;
    int wait = kPollMs;
    if (untilSeconds >= 0) {
      const double left = untilSeconds - log_.Seconds();
      if (left <= 0) return Ending::kDone;
      if (left * 1000 < wait) wait = static_cast<int>(left * 1000) + 1;
    }
    if (platform::WaitForStopSignal(wait)) return Ending::kInterrupted;
  }
}

void CameraSession::StopWhatMoves(Ending ending) {
  if (touring_) {
    // A tour runs on the module's worker: stopped on every way out.
    log_.RetryAfterPlainFailure();
    camera_.Control(TARVEX_CODE_TOUR_STOP, {});
    touring_ = false;
    log_.Either(
        EventRecord("tour_stop").Int("code", TARVEX_CODE_TOUR_STOP).Text("why", EndingName(ending)),
        "> 162 (tour stopped)");
  }
  if (port_ == nullptr) return;
  const MovingGroups& groups = log_.groups();
  if (ending != Ending::kDone) {
    // The end of --for is the end that was asked for: a recall is left to
    // finish there, as at a normal end.
    unsentStops_ =
        StopEveryGroup(ending, ending == Ending::kTimeUp ? MovingGroups::Count::kMoves
                                                         : MovingGroups::Count::kWithRecalls);
    return;
  }
  const std::vector<size_t> moving = groups.Moving();
  if (!moving.empty()) {
    // A normal end does what the commands said: `send up` starts a pan
    // and leaves it so. The warning names every group still moving.
    Notice("warning: the camera is still moving: " + DescribeMoving(groups, moving) +
           "; end the commands with a stop for each group, or run 'tarvex send stop' (command "
           "0x00, which stops every group of a head that honours it)");
  }
}

// The module's stop (16) stops only the group of the last command: each
// group still moving gets its own stop frame, captured from the module at
// the start, so that no new move goes out to get it.
std::string CameraSession::StopEveryGroup(Ending ending, MovingGroups::Count count) {
  const MovingGroups& groups = log_.groups();
  std::vector<std::string> sent;
  std::vector<std::string> unsent;
  for (const size_t group : groups.Moving(count)) {
    const int after = groups.LastCode(group);
    const std::vector<uint8_t>& frame = stopFrames_[group];
    log_.Text("> stop (16) on the way out: " + GroupWords(group));
    log_.RetryAfterPlainFailure();
    const uint64_t before = log_.framesWritten();
    log_.Frame(channel_, frame.data(), static_cast<int>(frame.size()));
    const bool written = log_.framesWritten() > before;
    log_.Json(EventRecord("stop_sent")
                  .Int("code", TARVEX_CODE_STOP)
                  .Int("after", after)
                  .Text("group", kMoveGroups[group].name)
                  .Text("why", EndingName(ending))
                  .Bool("written", written));
    (written ? sent : unsent).push_back(GroupWords(group));
  }
  if (!sent.empty())
    Notice("sent the stop (code 16) of " + Joined(sent) + " before releasing the line: " +
           (sent.size() == 1 ? "it was" : "they were") + " moving");
  if (unsent.empty()) return "";
  return "could not send the stop (code 16) of " + Joined(unsent) +
         ": the camera may still be moving";
}

int CameraSession::Finish(Ending ending) {
  StopWhatMoves(ending);
  camera_.Release();
  if (sayReleased_) log_.Text("> driver released");
  std::string closeFailure;
  const std::string gone = port_ != nullptr ? port_->Gone() : std::string();
  if (port_ != nullptr) {
    try {
      port_->Close();
    } catch (const LineError& error) {
      closeFailure = error.what();
    }
  }
  // Read after the close: the tour worker's last write may have failed
  // while the line was being closed.
  std::string failure = log_.LineFailure();
  if (failure.empty()) failure = closeFailure;
  if (failure.empty()) failure = gone;
  // The cause first, then what it left undone.
  if (ending == Ending::kInterrupted) {
    if (!failure.empty()) Notice(failure);
    if (!unsentStops_.empty()) Notice(unsentStops_);
    return kExitInterrupted;
  }
  if (!failure.empty())
    throw RunError(unsentStops_.empty() ? failure : failure + "; " + unsentStops_);
  if (!unsentStops_.empty()) Notice(unsentStops_);
  if (ending == Ending::kOutputClosed)
    throw RunError("standard output was closed: the camera was stopped and the line given back");
  return resultFailed_ ? kExitFailure : kExitDone;
}

}  // namespace tarvex::cli
