/*
 * Carries out the tarvex commands: describing the module, sending commands or a tour to a camera,
 * decoding bytes, listening on a line and a demo. The Run functions check their arguments before
 * they load a module or open a line, so a bad word costs nothing on the wire. RunSend and RunTour
 * share a CameraSession, in which frames from the camera go through a FrameLog to the port, if
 * there is one. Both release the camera before FinishLine closes that port and reports a failed
 * write. RunDecode and RunListen go the other way, from bytes through a FrameScanner to printed
 * events.
 */
#include "commands.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "command_words.h"
#include "console.h"
#include "decode.h"
#include "host_module.h"
#include "serial_port.h"
#include "stop_signal.h"

#ifndef TARVEX_BUILD_BIN_DIR
#define TARVEX_BUILD_BIN_DIR ""
#endif

namespace tarvex::cli {

namespace {

// How long the main thread sleeps between looks at the line and the clock.
constexpr int kPollMs = 100;
// Must match the code that ParseHostCommand refuses: 161 is sent only with a block from
// BuildTourBlock.
constexpr int kTourStart = 161;
constexpr int kTourStop = 162;

struct CameraSettings {
  uint64_t deviceId;
  int channel;
  int address;
};

// Channel and address are held to 16 bits here, which also makes the casts to int lossless; the id
// may use all 64 bits.
CameraSettings ParseCamera(const CameraOptions& options) {
  return CameraSettings{
      ParseUnsigned64("--camera", options.camera),
      static_cast<int>(ParseNumber("--channel", options.channel, 0, 0xFFFF)),
      static_cast<int>(ParseNumber("--address", options.address, 0, 0xFFFF)),
  };
}

// `digits` is a minimum: 0x17 with 4 gives 0x0017, and a larger value is not cut.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// The module is found and the line opened before moving, so that relative
// paths given on the command line mean what the user meant.
void EnterWorkdir(const std::string& workdir) {
  // Empty means stay in the current directory.
  if (workdir.empty()) return;
  // The error_code form keeps std::filesystem from throwing its own exception, so the user gets a
  // RunError naming the option.
  std::error_code failure;
  std::filesystem::current_path(workdir, failure);
  if (failure) throw RunError("cannot enter --workdir " + workdir + ": " + failure.message());
}

// Null stands for the virtual line; whoever uses the result has to allow for it.
std::unique_ptr<SerialPort> OpenLine(const std::string& device, const HostModule& module) {
  if (device.empty()) return nullptr;
  return SerialPort::Open(device, module.DefaultLine());
}

// Exists so that both steps fit in one member initialiser: CameraSession can then enter the
// directory after opening the port and before making the camera.
std::unique_ptr<SerialPort> OpenLineThenEnter(const std::string& device, const HostModule& module,
                                              const std::string& workdir) {
  std::unique_ptr<SerialPort> port = OpenLine(device, module);
  EnterWorkdir(workdir);
  return port;
}

// What send and tour share: the module, the line (opened before the move
// into --workdir), the frame log on it and one camera. Members are made in
// this order and end in the reverse one, the camera first.
struct CameraSession {
  CameraSession(const GlobalOptions& global, const std::string& device,
                const CameraSettings& settings)
      : module(global.module, TARVEX_BUILD_BIN_DIR),
        port(OpenLineThenEnter(device, module, global.workdir)),
        log(global.json, port.get()),
        camera(module.exports(), settings.deviceId, settings.channel, settings.address, &log) {}

  // The order of these declarations, not of the initialiser list, decides construction. `port`
  // needs `module`, `log` keeps what port.get() gave, and `camera` takes a pointer to `log`;
  // moving a member would hand out something not yet made.
  HostModule module;
  std::unique_ptr<SerialPort> port;
  FrameLog log;
  Camera camera;
};

std::string LineText(const ComParam& line) {
  return std::to_string(line.baudRate) + " bit/s, parity " + std::string(1, line.parity) + ", " +
         std::to_string(line.dataBits) + " data bits, " + std::to_string(line.stopBits) +
         (line.stopBits == 1 ? " stop bit" : " stop bits");
}

std::string DisplayName(const HostModule& module) {
  // Zeroed so that a name left unfilled reads as empty; the last byte is set afterwards so that
  // the text ends within the array whatever was written there.
  char name[128] = {};
  module.exports().getDrvInfo(name, nullptr, nullptr);
  name[sizeof name - 1] = '\0';
  return name;
}

void PrintInfo(const HostModule& module, bool json) {
  const ComParam line = module.DefaultLine();
  const int connectType = module.exports().getConnectType();
  const std::string name = DisplayName(module);
  if (json) {
    // The handle is quoted because the text %p gives depends on the platform and need not be a
    // JSON number. The path and name go through JsonString, which supplies their quotes.
    std::printf(
        "{\"module\":%s,\"handle\":\"%s\",\"name\":%s,\"connect_type\":%d,\"baud_rate\":%u,"
        "\"parity\":\"%c\",\"data_bits\":%u,\"stop_bits\":%u,\"aux_byte\":%u,\"aux_word1\":%u,"
        "\"aux_word2\":%u,\"aux_dword\":%u}\n",
        JsonString(module.path()).c_str(), PointerText(module.handle()).c_str(),
        JsonString(name).c_str(), connectType, line.baudRate, line.parity, line.dataBits,
        line.stopBits, line.auxByte, line.auxWord1, line.auxWord2, line.auxDword);
    return;
  }
  std::printf("module       %s\n", module.path().c_str());
  std::printf("handle       %s\n", PointerText(module.handle()).c_str());
  std::printf("name         %s\n", name.c_str());
  std::printf("connection   %d%s\n", connectType, connectType == 1 ? " (serial line)" : "");
  std::printf("line         %s\n", LineText(line).c_str());
  std::printf("host fields  auxByte %u, auxWord1 %u, auxWord2 %s, auxDword %u\n", line.auxByte,
              line.auxWord1, Hex(line.auxWord2, 4).c_str(), line.auxDword);
}

// Runs one host command and shows a result other than 0.
int RunCommand(Camera& camera, FrameLog& log, const HostCommand& command) {
  // Logged before the call, so the word stands above the frames it causes. A result other than 0
  // is shown but not thrown: RunSend and RunDemo go on with the next command.
  log.Text("> " + command.word);
  const int result = camera.Control(command.code, command.parameter);
  if (result != 0) {
    log.Text("  result " + std::to_string(result) + ": " + ResultMeaning(command.code, result));
    log.Json("\"command\":" + JsonString(command.word) +
             ",\"code\":" + std::to_string(command.code) + ",\"result\":" + std::to_string(result));
  }
  return result;
}

// Throws where RunCommand only reports, since waiting for a tour that never began would be
// pointless. RunDemo calls Control itself because it carries on after a refusal.
void StartTour(Camera& camera, const std::vector<uint8_t>& block) {
  const int result = camera.Control(kTourStart, block);
  if (result == 0) return;
  throw RunError("the tour did not start: code 161 answered " + std::to_string(result) + " (" +
                 ResultMeaning(kTourStart, result) + ")");
}

// Waits until Ctrl-C, the end of `limitMs` (forever when negative) or a
// failed write; true when Ctrl-C ended it.
bool WaitWhileRunning(FrameLog& log, double limitSeconds) {
  for (;;) {
    int wait = kPollMs;
    if (limitSeconds >= 0) {
      // The limit is a moment on the log's clock, not a length of time from this call; a caller
      // that wants a span adds log.Seconds(), as RunDemo does.
      const double left = limitSeconds - log.Seconds();
      if (left <= 0) return false;
      // Rounded up past the limit: with 0.0425 s left the wait is 43 ms. Cutting to 42 would wake
      // early, and below 1 ms a wait of 0 would spin.
      if (left * 1000 < wait) wait = static_cast<int>(left * 1000) + 1;
    }
    if (platform::WaitForStopSignal(wait)) return true;
    // Looked at after each wait, so a dead line ends the run within about one poll; FinishLine
    // then reports the failure.
    if (!log.WriteFailure().empty()) return false;
  }
}

double ParseSeconds(const std::string& what, const std::string& text) {
  // Empty means the option was not given; the negative result is what the callers test for "no
  // limit".
  if (text.empty()) return -1;
  size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    // Nothing was read, so the length test below refuses the text; it also catches trailing
    // characters, as in "3s", where stod reads 1 of 2.
    used = 0;
  }
  // Written as !(seconds > 0) so that NaN, for which each comparison is false, is refused too;
  // infinity falls to the upper bound.
  if (used != text.size() || !(seconds > 0) || seconds > 1e6)
    throw UsageError(what + ": '" + text + "' is not a time in seconds above 0");
  return seconds;
}

// The port is closed before the throw, so a failed write does not skip the close. A null port is
// the virtual line.
void FinishLine(SerialPort* port, FrameLog& log) {
  const std::string failure = log.WriteFailure();
  if (port != nullptr) port->Close();
  if (!failure.empty()) throw RunError(failure);
}

void PrintScanEvent(const ScanEvent& event, bool json, const double* seconds) {
  char time[32] = "";
  if (seconds != nullptr) {
    // The JSON form ends in a comma so that it can stand before the next member; without a time
    // the text stays empty and the object is still well formed.
    std::snprintf(time, sizeof time, json ? "\"time\":%.6f," : "%8.3f  ", *seconds);
  }
  if (event.kind == ScanEvent::Kind::kFrame) {
    if (json) {
      std::printf("{%s%s}\n", time, FrameJsonMembers(event.frame).c_str());
    } else {
      std::printf("%s%s\n", time, DescribeFrame(event.frame).c_str());
    }
  } else {
    const std::string bytes = HexBytes(event.stray.data(), event.stray.size());
    if (json) {
      std::printf("{%s\"stray\":\"%s\",\"truncated\":%s}\n", time, bytes.c_str(),
                  event.truncated ? "true" : "false");
    } else {
      std::printf("%s%s  %s\n", time, bytes.c_str(),
                  event.truncated ? "[cut-off frame]" : "[stray bytes]");
    }
  }
  // Flushed per event so that a reader on a pipe sees each frame as it comes, not when a buffer
  // fills.
  std::fflush(stdout);
}

void PrintScanEvents(const std::vector<ScanEvent>& events, bool json, const double* seconds) {
  for (const ScanEvent& event : events) PrintScanEvent(event, json, seconds);
}

}  // namespace

int RunInfo(const GlobalOptions& global) {
  HostModule module(global.module, TARVEX_BUILD_BIN_DIR);
  PrintInfo(module, global.json);
  return 0;
}

int RunSend(const GlobalOptions& global, const CameraOptions& options, const std::string& gapMs,
            const std::vector<std::string>& words) {
  std::vector<HostCommand> commands;
  // The whole list is parsed before anything is sent, so a mistake in the last word does not leave
  // the camera halfway through the list.
  for (const std::string& word : words) commands.push_back(ParseHostCommand(word));
  const CameraSettings settings = ParseCamera(options);
  const int gap = static_cast<int>(ParseNumber("--gap", gapMs, 0, 3600000));

  platform::CatchStopSignals();
  CameraSession session(global, options.port, settings);
  FrameLog& log = session.log;
  Camera& camera = session.camera;
  size_t sent = 0;
  bool interrupted = false;
  for (const HostCommand& command : commands) {
    // The gap lies between commands, so the first goes out at once. Even a zero gap looks for
    // Ctrl-C before each command.
    if (platform::WaitForStopSignal(sent == 0 ? 0 : gap)) {
      interrupted = true;
      break;
    }
    RunCommand(camera, log, command);
    ++sent;
    if (!log.WriteFailure().empty()) break;
  }
  camera.Release();
  FinishLine(session.port.get(), log);
  // Thrown last, after the release and the close; if a write failed as well, FinishLine has
  // already thrown and that error is the one reported.
  if (interrupted)
    throw RunError("interrupted after " + std::to_string(sent) + " of " +
                   std::to_string(commands.size()) + " commands");
  return 0;
}

int RunTour(const GlobalOptions& global, const CameraOptions& options,
            const std::string& forSeconds, const std::vector<std::string>& entries) {
  const std::vector<uint8_t> block = BuildTourBlock(entries);
  const CameraSettings settings = ParseCamera(options);
  const double limit = ParseSeconds("--for", forSeconds);

  platform::CatchStopSignals();
  CameraSession session(global, options.port, settings);
  FrameLog& log = session.log;
  Camera& camera = session.camera;
  std::string list;
  for (const std::string& entry : entries) list += " " + entry;
  log.Text("> tour" + list);
  // If this throws, the stop below is not sent; the session's destructors clean up.
  StartTour(camera, block);
  if (limit < 0) std::fprintf(stderr, "tarvex: tour running; Ctrl-C stops it\n");
  // Which of the three endings it was does not matter here: each leads to the same stop and
  // release, and Ctrl-C is a normal end with status 0.
  WaitWhileRunning(log, limit);
  // The stop goes out before the release so the camera never keeps moving
  // after the tool has gone.
  camera.Control(kTourStop, {});
  camera.Release();
  log.Text("> 162 (tour stopped), driver released");
  FinishLine(session.port.get(), log);
  return 0;
}

int RunDecode(const GlobalOptions& global, const std::vector<std::string>& hex) {
  const std::vector<uint8_t> bytes =
      hex.empty() ? platform::ReadStandardInput() : ParseHexBytes(hex);
  FrameScanner scanner;
  PrintScanEvents(scanner.Feed(bytes.data(), bytes.size()), global.json, nullptr);
  // Feed may hold back an incomplete tail while waiting for more bytes; at the end of the input
  // Flush hands it over.
  PrintScanEvents(scanner.Flush(), global.json, nullptr);
  return 0;
}

int RunListen(const GlobalOptions& global, const std::string& device) {
  platform::CatchStopSignals();
  HostModule module(global.module, TARVEX_BUILD_BIN_DIR);
  const ComParam line = module.DefaultLine();
  const std::unique_ptr<SerialPort> port = SerialPort::Open(device, line);
  // Serves only as a clock here, hence no port.
  FrameLog clock(global.json, nullptr);
  std::fprintf(stderr, "tarvex: listening on %s at %s; Ctrl-C stops\n", device.c_str(),
               LineText(line).c_str());
  FrameScanner scanner;
  uint8_t buffer[512];
  while (!platform::WaitForStopSignal(0)) {
    // Returns 0 after kPollMs without bytes, which is what the Flush below takes as a pause. It
    // also bounds how long Ctrl-C goes unnoticed.
    const size_t n = port->Read(buffer, sizeof buffer, kPollMs);
    const double seconds = clock.Seconds();
    // A pause on the line ends whatever was pending: frames come whole.
    PrintScanEvents(n > 0 ? scanner.Feed(buffer, n) : scanner.Flush(), global.json, &seconds);
  }
  const double seconds = clock.Seconds();
  // Bytes read just before Ctrl-C may still be pending in the scanner.
  PrintScanEvents(scanner.Flush(), global.json, &seconds);
  port->Close();
  return 0;
}

int RunDemo(const GlobalOptions& global) {
  platform::CatchStopSignals();
  HostModule module(global.module, TARVEX_BUILD_BIN_DIR);
  // After the module is found, as relative paths demand, and before the camera is made, as in
  // CameraSession.
  EnterWorkdir(global.workdir);
  std::printf("== tarvex info\n");
  PrintInfo(module, false);
  std::printf("\n== camera 5 on channel 5, device address 0x17, virtual line\n");
  std::printf("   time  channel  frame                 reading\n");
  std::fflush(stdout);
  FrameLog log(false, nullptr);
  Camera camera(module.exports(), 5, 5, 0x17, &log);
  const char* session[] = {"1",     "2",     "3",     "4",   "5",  "6",  "7",  "8", "9",
                           "10",    "11",    "12",    "13",  "14", "15", "16", "1", "speed:50,100",
                           "25:42", "26:43", "27:44", "stop"};
  // The words take the same way as those of RunSend: "speed:50,100" sends 32 64 and "25:42" sends
  // 2A 00 00 00.
  for (const char* word : session) RunCommand(camera, log, ParseHostCommand(word));
  const std::vector<std::string> tour = {"1:0x2010:1", "2:0x4E4E:0"};
  log.Text("> tour 1:0x2010:1 2:0x4E4E:0   (preset:speed:dwell, about 3 s)");
  const int started = camera.Control(kTourStart, BuildTourBlock(tour));
  if (started == 0) {
    // Stops between two steps, well clear of the worker's 1 s rhythm.
    WaitWhileRunning(log, log.Seconds() + 2.9);
  } else {
    log.Text("  result " + std::to_string(started) + ": " + ResultMeaning(kTourStart, started));
  }
  // Sent even when the start was refused, so that both paths end alike.
  camera.Control(kTourStop, {});
  camera.Release();
  log.Text("> 162 (tour stopped), driver released");
  return 0;
}

}  // namespace tarvex::cli
