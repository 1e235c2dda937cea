// SPDX-License-Identifier: Apache-2.0
// tarvex camera on a real pseudo-terminal, at the far end of real hosts:
// tarvex send and tour, and a host of this project's own that loads the
// module with dlopen and writes its frames to the line, well or badly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host_module.h"
#include "test_clock.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

using Bytes = std::vector<uint8_t>;
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The records of one type in --json output, in order.
std::vector<std::string> Records(const std::string& out, const std::string& type) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.find("\"type\":\"" + type + "\"") != std::string::npos) found.push_back(line);
    at = end + 1;
  }
  return found;
}

double Number(const std::string& record, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(record, m, std::regex("\"" + key + "\":(-?[0-9.]+)")))
    ADD_FAILURE() << "no " << key << " in " << record;
  return m.empty() ? 0.0 : std::stod(m[1]);
}

// The count of one fault or setting kind in the summary record.
double SummaryCount(const std::string& summary, const std::string& kind) {
  return Number(summary, kind + "\",\"count");
}

// The head, run as a user runs it, with a link to its line in a fresh
// directory.
class CameraHead {
 public:
  explicit CameraHead(std::vector<std::string> extra = {}) : link_(dir_.path() + "/camera") {
    // --for: a head left behind by a test that was killed still ends.
    std::vector<std::string> args{"--json", "camera", "--pty", "--link", link_, "--for", "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ToolProcess>(args);
    EXPECT_TRUE(process_->WaitForOutput("\"type\":\"camera\"", 10000)) << "the head did not start";
  }
  const std::string& line() const { return link_; }
  bool WaitFor(const std::string& text, int timeoutMs = 5000) {
    return process_->WaitForOutput(text, timeoutMs);
  }
  // What it has printed after reading its output for `ms` more.
  const std::string& OutputAfter(int ms) {
    process_->WaitForOutput("\n\n", ms);  // never printed
    return process_->out();
  }
  // Ends it with Ctrl-C and gives its output.
  ToolResult Stop() {
    SleepMs(100);  // the last bytes reach the head
    process_->Signal(SIGINT);
    return process_->Wait(10000);
  }

 private:
  TempDir dir_;
  std::string link_;
  std::unique_ptr<ToolProcess> process_;
};

// The last camera_head record for an address.
std::string LastHead(const std::string& out, int address) {
  std::string last;
  for (const std::string& r : Records(out, "camera_head"))
    if (r.find("\"address\":" + std::to_string(address) + ",") != std::string::npos) last = r;
  EXPECT_FALSE(last.empty()) << "no record of head " << address;
  return last;
}

// A host of our own: the module through dlopen, its frames written to the
// line from SendProc, the line set up by the test.
class DlopenHost {
 public:
  using LineSetup = void (*)(termios*);

  DlopenHost(const std::string& line, LineSetup setup) : module_(host::ModulePath()) {
    fd_ = open(line.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd_, 0) << line;
    termios t{};
    EXPECT_EQ(tcgetattr(fd_, &t), 0);
    setup(&t);
    EXPECT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    lineFd_ = fd_;
    auto factory = module_.Get<host::FactoryFn>("FactroyCXDrv");
    EXPECT_NE(factory, nullptr);
    factory(&driver_, 9, 0, &Send, 0);
    EXPECT_NE(driver_, nullptr);
    driver_->SetAddress(1, 0x17, 0);
  }
  ~DlopenHost() {
    if (driver_ != nullptr) driver_->Release();
    close(fd_);
  }
  int Control(int code, int parameter = 0) {
    return driver_->Control(code, parameter ? &parameter : nullptr, parameter ? 4 : 0);
  }
  int fd() const { return fd_; }

 private:
  static int Send(host::Driver*, int, const unsigned char* frame, int length, int) {
    return static_cast<int>(write(lineFd_, frame, static_cast<size_t>(length)));
  }
  static inline int lineFd_ = -1;
  host::Module module_;
  host::Driver* driver_ = nullptr;
  int fd_ = -1;
};

// What the module's line parameters ask for.
void RawLine(termios* t) {
  cfmakeraw(t);
  t->c_cflag |= CLOCAL | CREAD;
  cfsetispeed(t, B9600);
  cfsetospeed(t, B9600);
}
void NewlinesLeftOn(termios* t) {
  RawLine(t);
  t->c_oflag |= OPOST | ONLCR;
}
void TooFast(termios* t) {
  RawLine(t);
  cfsetispeed(t, B19200);
  cfsetospeed(t, B19200);
}

// The default speed word 0x4E4E moves at S(78) = 49.
constexpr double kDefaultRate = 100.0 * (49.0 / 63) * (49.0 / 63);

TEST(CameraPty, PanMovesByRateTimesTimeAndStops) {
  CameraHead head;
  double moved = 0;
  {
    DlopenHost host(head.line(), RawLine);
    const auto start = Clock::now();
    host.Control(4);  // right
    SleepMs(500);
    host.Control(16);
    moved = SecondsSince(start) * kDefaultRate;
    SleepMs(300);  // stopped: nothing may move on
  }
  const ToolResult r = head.Stop();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string last = LastHead(r.out, 0x17);
  EXPECT_NEAR(Number(last, "pan"), moved, std::max(5.0, moved * 0.25)) << last;
  EXPECT_NE(last.find("\"moving\":[]"), std::string::npos) << last;
  const std::vector<std::string> summary = Records(r.out, "summary");
  ASSERT_EQ(summary.size(), 1u) << r.out;
  EXPECT_EQ(Number(summary[0], "frames"), 2);
  for (const char* kind : {"bad_checksum", "stray", "cut_off", "gap", "interleaved", "speed",
                           "newlines", "flow_control"})
    EXPECT_EQ(SummaryCount(summary[0], kind), 0) << kind;
}

TEST(CameraPty, StoredPresetIsRecalledToItsPosition) {
  CameraHead head;
  {
    DlopenHost host(head.line(), RawLine);
    host.Control(4);
    SleepMs(400);
    host.Control(16);
    host.Control(26, 5);  // store
    SleepMs(50);
    host.Control(3);  // left, past the stored position
    SleepMs(600);
    host.Control(16);
    host.Control(25, 5);  // recall
    EXPECT_TRUE(head.WaitFor("arrived at preset 5"));
    host.Control(25, 6);
    EXPECT_TRUE(head.WaitFor("preset 6 not stored"));
  }
  const ToolResult r = head.Stop();
  const std::vector<std::string> heads = Records(r.out, "camera_head");
  std::string stored;
  for (const std::string& h : heads)
    if (h.find("\"presets\":[5]") != std::string::npos && stored.empty()) stored = h;
  ASSERT_FALSE(stored.empty()) << r.out;
  EXPECT_NEAR(Number(LastHead(r.out, 0x17), "pan"), Number(stored, "pan"), 0.01);
}

TEST(CameraPty, TarvexSendMovesTheHead) {
  CameraHead head;
  const ToolResult sent =
      RunTool({"send", "--port", head.line(), "--address", "0x17", "--gap", "500", "1", "16"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  const ToolResult r = head.Stop();
  const std::string last = LastHead(r.out, 0x17);
  EXPECT_NEAR(Number(last, "tilt"), 0.5 * kDefaultRate, 8.0) << last;
  EXPECT_EQ(SummaryCount(Records(r.out, "summary").at(0), "newlines"), 0);
}

TEST(CameraPty, TarvexTourVisitsThePresetsInOrderAtTheirDwell) {
  CameraHead head;
  // Preset 1 at pan about 18, preset 2 about 18 degrees the other way.
  ASSERT_EQ(RunTool({"send", "--port", head.line(), "--address", "0x17", "--gap", "300", "4", "16",
                     "26:1", "3", "3", "16", "26:2"})
                .status,
            0);
  const ToolResult tour = RunTool({"tour", "--port", head.line(), "--address", "0x17", "--for",
                                   "2.5", "1:0x4E4E:1", "2:0x4E4E:1"});
  ASSERT_EQ(tour.status, 0) << tour.err;
  SleepMs(800);  // the last recall, sent about 2 s in, arrives
  const ToolResult r = head.Stop();
  std::vector<std::string> arrivals;
  std::vector<double> times;
  for (const std::string& note : Records(r.out, "camera_note")) {
    std::smatch m;
    if (!std::regex_search(note, m, std::regex("arrived at preset ([0-9]+)"))) continue;
    arrivals.push_back(m[1]);
    times.push_back(Number(note, "time"));
  }
  ASSERT_EQ(arrivals, (std::vector<std::string>{"1", "2", "1"})) << r.out;
  EXPECT_NEAR(times[1] - times[0], 1.0, 0.3);
  EXPECT_NEAR(times[2] - times[1], 1.0, 0.3);
}

TEST(CameraPty, OnlyNamedAddressesAreActedOn) {
  CameraHead head({"--address", "0x18"});
  ASSERT_EQ(RunTool({"send", "--port", head.line(), "--address", "0x17", "1", "16"}).status, 0);
  ASSERT_EQ(RunTool({"send", "--port", head.line(), "--address", "0x18", "2"}).status, 0);
  const ToolResult r = head.Stop();
  EXPECT_TRUE(Records(r.out, "line_unaddressed").size() == 2u) << r.out;
  const std::string summary = Records(r.out, "summary").at(0);
  EXPECT_EQ(Number(summary, "unaddressed\":\\{\"count"), 2);
  EXPECT_EQ(Number(LastHead(r.out, 0x18), "frames"), 1);
}

// How a run of tarvex send ends, checked on the head it drives: every way
// out but a normal end stops each group the run left moving; a normal end
// leaves them so and names them. The default speed word pans at 60.5/s.
enum class End { kDone, kCtrlC, kHangUpSignal, kOutputClosed };
struct EndingCase {
  const char* name;
  std::vector<std::string> commands;
  const char* endAfter;  // the end comes once this frame is shown (kDone: none)
  End end;
  const char* stillMoving;  // in the head's last state: a motion's "what", or null: still
  const char* warns;        // on standard error, or null: no warning
  const char* note;         // a head note that must come, or null
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingOnTheHead : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingOnTheHead, LeavesTheHeadAsTheTableSays) {
  const EndingCase& c = GetParam();
  CameraHead head;
  TempDir dir;
  std::vector<std::string> args{"--workdir", dir.path(), "send", "--port",
                                head.line(), "--gap",    "500"};
  args.insert(args.end(), c.commands.begin(), c.commands.end());
  ToolProcess send(args);
  if (c.end != End::kDone) {
    ASSERT_TRUE(send.WaitForOutput(c.endAfter, 10000)) << send.out();
    if (c.end == End::kCtrlC) send.Signal(SIGINT);
    if (c.end == End::kHangUpSignal) send.Signal(SIGHUP);
    if (c.end == End::kOutputClosed) send.CloseOutput();
  }
  const ToolResult sent = send.Wait(15000);
  const int want = c.end == End::kDone ? 0 : c.end == End::kOutputClosed ? 1 : 130;
  EXPECT_EQ(sent.status, want) << sent.err;
  if (c.note != nullptr) {
    EXPECT_TRUE(head.WaitFor(c.note)) << c.note;
  }
  const ToolResult r = head.Stop();
  const std::string last = LastHead(r.out, 1);
  if (c.stillMoving == nullptr) {
    EXPECT_NE(last.find("\"moving\":[]"), std::string::npos) << last << "\n" << sent.err;
  } else {
    // Never stopped: still moving, or on a slow machine already run into
    // one of its end stops.
    const std::string field = std::string("\"") + c.stillMoving + "\":";
    const bool moving = last.find(std::string("\"what\":\"") + c.stillMoving) != std::string::npos;
    const bool atEnd = last.find(field + "100.0") != std::string::npos ||
                       last.find(field + "0.0") != std::string::npos;
    EXPECT_TRUE(moving || atEnd) << last;
  }
  if (c.warns == nullptr) {
    EXPECT_EQ(sent.err.find("still moving"), std::string::npos) << sent.err;
  } else {
    EXPECT_NE(sent.err.find(c.warns), std::string::npos) << sent.err;
  }
}

const EndingCase kEndings[] = {
    // The module's stop after 10 is the lens stop: the pan needs its own.
    {"CtrlCAfterPanAndLens",
     {"left", "10", "stop"},
     "EB 01 81 10",
     End::kCtrlC,
     nullptr,
     nullptr,
     nullptr},
    {"HangUpSignalWithEveryGroup",
     {"up", "9", "13", "stop"},
     "EB 01 81 04",
     End::kHangUpSignal,
     nullptr,
     nullptr,
     nullptr},
    {"OutputClosedAfterIris",
     {"14", "1"},
     "EB 01 81 01",
     End::kOutputClosed,
     nullptr,
     nullptr,
     nullptr},
    // Forgetting a preset leaves the tilt going, and so does the stop
    // after it (command 0x00 would stop it; it is not what goes out).
    {"CtrlCAfterForget",
     {"up", "27:1", "1"},
     "EB 01 84 01",
     End::kCtrlC,
     nullptr,
     nullptr,
     nullptr},
    // Ctrl-C is the stop button: a recall still travelling is stopped too,
    // and the head is left still, wherever it had got to.
    {"CtrlCDuringARecall",
     {"right", "26:4", "left", "recall:4", "stop"},
     "EB 01 82 04",
     End::kCtrlC,
     nullptr,
     nullptr,
     nullptr},
    {"DoneWithEveryGroupStopped",
     {"up", "stop", "12", "stop"},
     nullptr,
     End::kDone,
     nullptr,
     nullptr,
     nullptr},
    // A timed move stops itself, and on the way out when cut short.
    {"DoneAfterATimedMove",
     {"up@300ms", "12@200ms"},
     nullptr,
     End::kDone,
     nullptr,
     nullptr,
     nullptr},
    {"CtrlCDuringATimedMove", {"left@20s"}, "EB 01 80 02", End::kCtrlC, nullptr, nullptr, nullptr},
    // The stop after right is the pan's: the focus runs on, and is named.
    {"DoneWithTheFocusRunning",
     {"12", "right", "stop"},
     nullptr,
     End::kDone,
     "focus",
     "still moving: lens (0x81, codes 10 to 15) after code 12",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, EndingOnTheHead, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C at a random moment of a run that moves every group: the head is
// never left moving. Runs that ended before the signal (a loaded machine)
// are not counted, and the head is stopped after them. The zoom goes in and
// out by turns, so that it never rests at an end stop where a missing stop
// would not show.
TEST(CameraPty, CtrlCAtARandomMomentNeverLeavesTheHeadMoving) {
  CameraHead head;
  TempDir dir;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  int interrupted = 0;
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    const std::vector<std::string> words =
        run % 2 == 0 ? std::vector<std::string>{"up", "left", "10", "right", "9", "down", "stop"}
                     : std::vector<std::string>{"down", "right", "11", "left", "9", "up", "stop"};
    std::vector<std::string> args{"--workdir", dir.path(), "send", "--port",
                                  head.line(), "--gap",    "60"};
    args.insert(args.end(), words.begin(), words.end());
    ToolProcess send(args);
    ASSERT_TRUE(send.WaitForOutput("> ", 10000));
    const int delay = std::rand() % 330;
    SleepMs(delay);
    send.Signal(SIGINT);
    const ToolResult sent = send.Wait(10000);
    // A run that reached its normal end first (and warned that the lens
    // runs on) may still take the signal on its way out, with the default
    // action: that too is an end before the Ctrl-C.
    const bool endedFirst = sent.err.find("the camera is still moving") != std::string::npos;
    if (sent.status != 130 || endedFirst) {
      // It ended first and left the lens going, as a normal end does:
      // the 0x00 stop clears the head for the next run.
      ASSERT_EQ(RunTool({"--workdir", dir.path(), "send", "--port", head.line(), "stop"}).status,
                0);
      continue;
    }
    ++interrupted;
    const std::string& out = head.OutputAfter(150);
    const std::string last = LastHead(out.substr(out.rfind("\"type\":\"camera_head\"")), 1);
    EXPECT_NE(last.find("\"moving\":[]"), std::string::npos)
        << "run " << run << ", Ctrl-C after " << delay << " ms: " << last << "\n"
        << sent.out;
  }
  EXPECT_GE(interrupted, kRuns / 2);
  head.Stop();
}

// Each fault a host's serial code makes, caused on purpose.
struct FaultCase {
  const char* name;
  DlopenHost::LineSetup setup;
  void (*write)(DlopenHost& host);
  const char* wantType;  // the record that names it
  const char* wantKind;  // its kind
};

void WriteAll(int fd, const Bytes& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

const FaultCase kFaults[] = {
    {"NewlinesLeftOn", NewlinesLeftOn, [](DlopenHost& h) { h.Control(7); },  // data 1 is 0x0A
     "line_setting", "newlines"},
    {"NewlinesCorruptTheFrame", NewlinesLeftOn, [](DlopenHost& h) { h.Control(7); }, "line_fault",
     "bad_checksum"},
    {"WrongSpeed", TooFast, [](DlopenHost& h) { h.Control(1); }, "line_setting", "speed"},
    {"ByteByByteWithPauses", RawLine,
     [](DlopenHost& h) {
       for (const uint8_t b : Bytes{0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD}) {
         WriteAll(h.fd(), {b});
         SleepMs(50);
       }
     },
     "line_fault", "gap"},
    {"TwoFramesInterleaved", RawLine,
     [](DlopenHost& h) {
       WriteAll(h.fd(), {0xEB, 0x17, 0x80, 0xEB, 0x18, 0x81, 0x10, 0x00, 0x00, 0xA9, 0x04, 0x31,
                         0x31, 0xFD});
     },
     "line_fault", "interleaved"},
    {"BadChecksum", RawLine,
     [](DlopenHost& h) {
       WriteAll(h.fd(), {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFE});
     },
     "line_fault", "bad_checksum"},
};

class CameraFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CameraFault, IsNamedOnceAndCounted) {
  const FaultCase& c = GetParam();
  CameraHead head;
  {
    DlopenHost host(head.line(), c.setup);
    c.write(host);
    const std::string key =
        std::string(c.wantType == std::string("line_setting") ? "\"setting\":\"" : "\"fault\":\"") +
        c.wantKind + "\"";
    EXPECT_TRUE(head.WaitFor(key)) << c.wantKind;
  }
  const ToolResult r = head.Stop();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> summary = Records(r.out, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_GE(SummaryCount(summary[0], c.wantKind), 1) << summary[0];
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Hosts, CameraFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// tarvex jog on a terminal of its own, its keys typed by the test.
class Jog {
 public:
  explicit Jog(const std::string& line) {
    pid_ = StartToolOnTerminal(
        {"--workdir", dir_.path(), "jog", "--port", line, "--address", "0x17"}, &keys_);
    EXPECT_TRUE(Screen("keys:", 5000)) << screen_;
  }
  ~Jog() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(keys_);
  }
  // A held key: its byte every 30 ms, as auto-repeat sends it.
  void Hold(char key, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      EXPECT_EQ(write(keys_, &key, 1), 1);
      Screen("", 30);
    }
  }
  int Quit() {
    EXPECT_EQ(write(keys_, "q", 1), 1);
    for (int i = 0; i < 250; ++i) {
      Screen("", 20);  // keep reading, so that jog never blocks on its screen
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

 private:
  bool Screen(const std::string& text, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    do {
      char buffer[512];
      const ssize_t n = read(keys_, buffer, sizeof buffer);
      if (n > 0) screen_.append(buffer, static_cast<size_t>(n));
      if (!text.empty() && screen_.find(text) != std::string::npos) return true;
      SleepMs(5);
    } while (Clock::now() < end);
    return false;
  }
  TempDir dir_;
  pid_t pid_ = -1;
  int keys_ = -1;
  std::string screen_;
};

TEST(CameraPty, JogHeldKeyPansTheHeadAndReleaseStopsIt) {
  CameraHead head;
  {
    Jog jog(head.line());
    jog.Hold('d', 700);
    EXPECT_TRUE(head.WaitFor("\"moving\":[],"));  // the dead-man stop
    EXPECT_EQ(jog.Quit(), 0);
  }
  const ToolResult r = head.Stop();
  const std::string last = LastHead(r.out, 0x17);
  // Held 0.7 s, stopped at most a repeat delay and a dead-man time later.
  EXPECT_GT(Number(last, "pan"), 0.5 * kDefaultRate) << last;
  EXPECT_LT(Number(last, "pan"), 2.0 * kDefaultRate) << last;
  EXPECT_NE(last.find("\"moving\":[]"), std::string::npos) << last;
  const std::string summary = Records(r.out, "summary").at(0);
  for (const char* kind : {"bad_checksum", "stray", "gap", "speed", "newlines"})
    EXPECT_EQ(SummaryCount(summary, kind), 0) << kind;
}

// Frames written back to back, as fast as the line takes them: every one
// is acted on.
TEST(CameraPty, NoFrameIsLostOnAFloodedLine) {
  CameraHead head;
  constexpr int kFrames = 9000;
  Bytes all;
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t address = static_cast<uint8_t>(1 + i % 3);
    const uint8_t bits = static_cast<uint8_t>(1 << (i % 4));
    const uint8_t speed = static_cast<uint8_t>(i % 64);
    const Bytes f{0xEB,
                  address,
                  0x80,
                  bits,
                  speed,
                  speed,
                  static_cast<uint8_t>(address + 0x80 + bits + 2 * speed)};
    all.insert(all.end(), f.begin(), f.end());
  }
  const int fd = open(head.line().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  tcgetattr(fd, &t);
  RawLine(&t);
  tcsetattr(fd, TCSANOW, &t);
  // The writer blocks whenever the head is behind; the head's output is
  // read meanwhile, or the head would block on it in turn.
  std::thread writer([&] {
    for (size_t at = 0; at < all.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, all.size() - at);
      if (write(fd, all.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
  });
  const bool allIn = head.WaitFor("\"frames\":" + std::to_string((kFrames + 2) / 3) + ",", 30000);
  writer.join();
  close(fd);
  EXPECT_TRUE(allIn);
  const ToolResult r = head.Stop();
  const std::string summary = Records(r.out, "summary").at(0);
  EXPECT_EQ(Number(summary, "frames"), kFrames);
  for (const char* kind : {"bad_checksum", "stray", "cut_off", "interleaved"})
    EXPECT_EQ(SummaryCount(summary, kind), 0) << kind;
}

// The demo drives a head of its own over a pseudo-terminal and shows it.
TEST(CameraPty, DemoShowsTheHeadAfterEachCommand) {
  const ToolResult r = RunTool({"demo"}, 20000);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line :
       {"a pseudo-terminal to a simulated head",
        // Fitted to 80 columns: the lens in short.
        "          head 0x17  pan 0.0 tilt 30.2 z50 f50 i50  tilt up 60.5/s\n",
        "head 0x17  tilt at its lower stop (-90)", "head 0x17  preset 42 not stored",
        "head 0x17  arrived at preset 1", "> 162 (tour stopped), driver released"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// `tarvex camera | head -1`: once nobody reads it, the head ends at its next
// change instead of holding the line for ever, quietly, as a pipeline ends.
TEST(CameraPty, AClosedOutputEndsTheHeadAndRemovesItsLink) {
  TempDir dir;
  const std::string link = dir.path() + "/camera";
  ToolProcess head({"camera", "--pty", "--link", link, "--for", "60"});
  ASSERT_TRUE(head.WaitForOutput("camera head answering", 10000)) << head.out();
  head.CloseOutput();
  {
    // The head ends as it shows this frame: whatever follows may find the
    // line hung up, so the host here is one write.
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    WriteAll(fd, {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD});
    close(fd);
  }
  const ToolResult r = head.Wait(10000);
  EXPECT_EQ(r.status, 0) << "the pipeline's normal end; " << r.err;
  EXPECT_EQ(r.err.find("standard output"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// A second head given the first one's link is refused and leaves it be; a
// dangling link, left by a head that was killed, is taken over.
TEST(CameraPty, ALinkInUseIsRefusedAndADanglingOneReplaced) {
  CameraHead first;
  const ToolResult second = RunTool({"camera", "--pty", "--link", first.line(), "--for", "5"});
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("already leads to /dev/pts/"), std::string::npos) << second.err;
  ASSERT_EQ(RunTool({"send", "--port", first.line(), "--address", "0x17", "1", "16"}).status, 0)
      << "the first head is still reachable";
  EXPECT_EQ(Number(LastHead(first.Stop().out, 0x17), "frames"), 2);

  TempDir dir;
  const std::string link = dir.path() + "/camera";
  std::filesystem::create_symlink("/dev/pts/nonexistent-head", link);
  ToolProcess head({"camera", "--pty", "--link", link, "--for", "60"});
  EXPECT_TRUE(head.WaitForOutput("camera head answering", 10000)) << head.out();
  EXPECT_NE(std::filesystem::read_symlink(link).string(), "/dev/pts/nonexistent-head");
  head.Signal(SIGINT);
  EXPECT_EQ(head.Wait(10000).status, 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(CameraPty, LinkGoesAtExitAndCommandLineMistakesAreUsageErrors) {
  std::string link;
  {
    CameraHead head;
    link = head.line();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(head.Stop().status, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

  struct Usage {
    std::vector<std::string> args;
    const char* says;
  };
  const Usage usages[] = {
      {{"camera"}, "give --pty"},
      {{"camera", "--pty", "--port", "/dev/null"}, "give one of --pty, --port and --listen"},
      {{"camera", "--listen", "udp://127.0.0.1:0"}, "the head listens on tcp://HOST:PORT or"},
      {{"camera", "--listen", "tcp://127.0.0.1"}, "--listen tcp://127.0.0.1: no port"},
      {{"camera", "--port", "/dev/null", "--link", "x"}, "--link goes with --pty"},
      {{"camera", "--pty", "--address", "all", "--address", "3"}, "give it alone"},
      {{"camera", "--pty", "--address", "256"}, "--address"},
  };
  for (const Usage& u : usages) {
    const ToolResult r = RunTool(u.args);
    EXPECT_EQ(r.status, 2) << u.args.back();
    EXPECT_NE(r.err.find(u.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tarvex::testing
