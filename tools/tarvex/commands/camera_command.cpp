// SPDX-License-Identifier: Apache-2.0
// tarvex camera: a simulated camera head at the far end of a line. It reads
// what a host writes, acts on the good frames and names what is wrong with
// the line.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/head_listener.h"
#include "camera/head_session.h"
#include "camera/pseudo_terminal.h"
#include "commands/subcommand.h"
#include "host/open_line.h"
#include "host/session.h"
#include "host/stop_signal.h"
#include "line/line_address.h"

namespace tarvex::cli {

namespace {

namespace fs = std::filesystem;

// Plays a camera head on exactly one line: a pseudo-terminal, a serial or network port, or a
// listening server. The parser fills the shared options, then Run checks them, opens the line and
// loops: wait for bytes, pass on changed settings, then the bytes, then the time. The head session
// receives all of these and decides what to show. A single wait lasts at most kMaxWaitMs, so a
// stop signal, a resize or a closed output is noticed soon even on a silent line.
constexpr int kMaxWaitMs = 100;
constexpr size_t kReadSize = 64 * 1024;

// Numbers stay as text here until Run parses them, so a bad value is reported under its option's
// name.
struct Options {
  bool pty = false;
  std::string link;
  std::string port;
  std::string listen;
  std::vector<std::string> addresses;
  std::string gapLimitMs = "20";
  std::string forSeconds;
};
// AddOptions hands out pointers to these members and Run reads them after parsing, so the object
// has to outlive both calls.
Options options;

void AddOptions(CLI::App& command) {
  // Static because the option row takes a bare pointer into this string, which stays valid after
  // the function returns.
  static const std::string portHelp =
      "play the head on this serial device (COMn), or at the far end of a network --port (" +
      SchemeNames() + ")";
  AddOptionRows(
      command,
      {
          {"--pty", &options.pty, nullptr,
           "make a pseudo-terminal pair and play the head on it (Linux); prints the path a host "
           "opens"},
          {"--link", &options.link, "PATH",
           "with --pty: make PATH a symbolic link to the host's end, removed at exit"},
          {"--port", &options.port, "PATH", portHelp.c_str()},
          {"--listen", &options.listen, "URL",
           "play the head as a serial device server: tcp://HOST:PORT takes the bytes as the line, "
           "rfc2217://HOST:PORT also answers RFC 2217 and checks the settings clients set; port 0 "
           "takes a free port, no host is 127.0.0.1; several clients share the line"},
          {"--address", &options.addresses, "0-255|all",
           "answer this address, 0 to 255 (repeatable), or 'all' (default): every address seen "
           "is a head"},
          {"--gap-limit", &options.gapLimitMs, "MS",
           "longest pause between two bytes of a frame, milliseconds", OptionIs::kDefaulted},
          ForRow(&options.forSeconds),
      });
  command.footer(
      "Ctrl-C or the end of --for stops the head and prints a summary (exit status 0); a closed "
      "standard output ends it quietly, as a pipeline ends (status 0). Faults the line shows do "
      "not change the status.");
}

// An empty result stands for every address, whether nothing was given or only 'all'. Repeated
// numbers collapse in the set: 5, 5, 7 gives {5, 7}, while 'all' together with 5 throws.
std::set<int> ParseAddresses(const std::vector<std::string>& words) {
  std::set<int> addresses;
  bool all = words.empty();
  for (const std::string& word : words) {
    if (word == "all") {
      all = true;
      continue;
    }
    addresses.insert(static_cast<int>(ParseNumber("--address", word, 0, 0xFF)));
  }
  if (all && !addresses.empty())
    throw UsageError("--address all answers every address: give it alone");
  return addresses;
}

// The link to the host's end: a dangling link (left by a run that was
// killed) is replaced; a link that leads somewhere, most likely another
// head's line, and anything else at PATH are refused. Removed when the run
// ends, and only if it still points at this run's line.
class HostLink {
 public:
  HostLink(const std::string& path, const std::string& target) : path_(path), target_(target) {
    if (path_.empty()) return;
    std::error_code failure;
    // Looks at the link itself without following it, so a dangling link still counts as existing;
    // the later fs::status follows it and finds nothing there.
    const fs::file_status status = fs::symlink_status(path_, failure);
    if (fs::exists(status)) {
      if (!fs::is_symlink(status))
        throw RunError("--link " + path_ + ": something else is there; not replaced");
      if (fs::exists(fs::status(path_, failure))) {
        const fs::path now = fs::read_symlink(path_, failure);
        throw RunError("--link " + path_ + " already leads to " + now.string() +
                       " (another head's line?); not replaced: give another path, or remove "
                       "the link if nothing uses it");
      }
      fs::remove(path_, failure);
    }
    // This call sets the error code afresh. If the removal above failed, the path is still taken
    // and the failure shows up here.
    fs::create_symlink(target_, path_, failure);
    if (failure) throw RunError("cannot make the link " + path_ + ": " + failure.message());
  }
  ~HostLink() {
    if (path_.empty()) return;
    // The error-code overloads keep a file system failure from throwing out of the destructor.
    std::error_code failure;
    if (fs::read_symlink(path_, failure) == fs::path(target_)) fs::remove(path_, failure);
  }
  // A copy would remove the link in its own destructor while the first owner still relies on it.
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

 private:
  std::string path_;
  std::string target_;
};

// Seconds since construction on a steady clock, so a change of the system time cannot make the
// times given to the head run backwards.
class Clock {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Rounds up so that a wait does not end just short of its deadline and spin: 12.5 ms left gives
// 13. A deadline already past gives 0, and one 3 s away gives 100.
int WaitMs(double now, double next) {
  const double ms = std::ceil((next - now) * 1000.0);
  return static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(kMaxWaitMs)));
}

int Run(const GlobalOptions& global) {
  const int places =
      (options.pty ? 1 : 0) + (options.port.empty() ? 0 : 1) + (options.listen.empty() ? 0 : 1);
  // Zero places and several places are both refused, so below exactly one of pty, listener and
  // port gets set.
  if (places != 1)
    throw UsageError(places > 1 ? "give one of --pty, --port and --listen"
                                : "give --pty (a pseudo-terminal), --port DEVICE or --listen URL");
  LineAddress listenAt;
  if (!options.listen.empty()) {
    listenAt = ParseLineAddress("--listen", options.listen, true);
    if (listenAt.kind != LineAddress::Kind::kTcp && listenAt.kind != LineAddress::Kind::kRfc2217)
      throw UsageError("--listen " + options.listen + ": the head listens on " +
                       NetworkForms(true, " or "));
  }
  if (!options.link.empty() && !options.pty) throw UsageError("--link goes with --pty");
  const std::set<int> addresses = ParseAddresses(options.addresses);
  // Whole milliseconds from 1 to 60000 become seconds, the unit of the line check: 20 gives 0.020.
  const double gapLimit =
      static_cast<double>(ParseNumber("--gap-limit", options.gapLimitMs, 1, 60000)) / 1000.0;
  const double limit = ParseSeconds("--for", options.forSeconds);

  // Comes before the line and the link are made, so that a stop leaves through the loop and the
  // destructors still remove the link.
  platform::CatchStopSignals();
  HostModule module(global.module);
  const ComParam line = module.DefaultLine();
  std::unique_ptr<platform::PseudoTerminal> pty;
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<camera::HeadListener> listener;
  std::string where;
  if (options.pty) {
    pty = platform::PseudoTerminal::Open(line);
    where = pty->hostPath();
  } else if (!options.listen.empty()) {
    listener = camera::HeadListener::Open(listenAt, line);
    where = listener->url();
  } else {
    LineOptions open;
    open.line = line;
    port = OpenLine(options.port, open);
    where = options.port;
  }
  // Declared after the pseudo-terminal and so destroyed before it: the link goes while the line it
  // names still exists. An empty --link makes this object do nothing.
  const HostLink link(options.link, where);

  camera::SessionOptions settings;
  settings.addresses = addresses;
  settings.line = line;
  settings.check.gapLimit = gapLimit;
  // --json wins even on a terminal, and the terminal test, which can change the console's mode on
  // Windows, is then not made.
  settings.view = global.json                            ? camera::View::kJson
                  : platform::StandardOutputIsTerminal() ? camera::View::kTerminal
                                                         : camera::View::kText;
  if (settings.view == camera::View::kTerminal)
    settings.columns = platform::StandardOutputColumns();
  camera::HeadSession head(settings);
  Clock clock;
  head.Begin(where, options.link, 0.0);
  std::vector<uint8_t> buffer(kReadSize);
  while (!platform::WaitForStopSignal(0)) {
    const double now = clock.Seconds();
    // A negative limit means no end time. Otherwise the limit also shortens the wait below, so the
    // run does not overshoot by a full kMaxWaitMs.
    if (limit >= 0 && now >= limit) break;
    double next = head.NextTick(now);
    if (limit >= 0) next = std::min(next, limit);
    const int waitMs = WaitMs(now, next);
    const size_t n = pty        ? pty->Read(buffer.data(), buffer.size(), waitMs)
                     : listener ? listener->Read(buffer.data(), buffer.size(), waitMs)
                                : port->Read(buffer.data(), buffer.size(), waitMs);
    // Read again because the read may have waited; using the time from before it would date the
    // bytes too early and distort the gaps measured between them.
    const double at = clock.Seconds();
    // What an RFC 2217 client set, before the bytes that came through it.
    camera::LineSettings asked;
    if (listener && listener->SettingsChanged(&asked)) head.Settings(asked, at);
    if (n > 0) {
      // Both ends of a pseudo-terminal share its settings: these are the
      // host's as the bytes went through them.
      if (pty) head.Settings(pty->HostSettings(), at);
      head.Bytes(buffer.data(), n, at);
    }
    if (settings.view == camera::View::kTerminal && platform::StandardOutputResized())
      head.Resize(platform::StandardOutputColumns());
    // Runs on each pass, also after a time-out with no bytes, since a cut-off frame can only be
    // told by the quiet that follows it.
    head.Tick(at);
    // Nobody reads what the head shows: playing on would only hold the line.
    if (head.OutputFailed()) {
      // The exception skips the End call and the Close after the loop, so the port is closed here
      // first.
      if (port) port->Close();
      throw OutputClosedError();
    }
  }
  head.End(clock.Seconds());
  if (port) port->Close();
  return kExitDone;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern lets other
// files refer to it. Both statuses are kExitDone because Ctrl-C and a closed output are normal
// ends for the head.
extern const Subcommand kCameraCommand{
    "camera",   "play a simulated camera head on a line (--pty or --port) and check the line",
    AddOptions, Run,
    kExitDone,  kExitDone};

}  // namespace tarvex::cli
