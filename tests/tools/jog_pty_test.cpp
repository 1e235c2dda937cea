// SPDX-License-Identifier: Apache-2.0
// tarvex jog as a technician uses it: keys typed on a terminal (a
// pseudo-terminal the test types into, a held key being its repeated
// bytes), frames checked on a second pseudo-terminal that plays the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_process.h"

namespace tarvex::testing {
namespace {

using Bytes = std::vector<uint8_t>;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Address 1 at the default speed word 20046 (S = 49).
const Bytes kRight = {0xEB, 0x01, 0x80, 0x01, 0x31, 0x31, 0xE4};
const Bytes kUp = {0xEB, 0x01, 0x80, 0x04, 0x31, 0x31, 0xE7};
const Bytes kMoveStop = {0xEB, 0x01, 0x80, 0x00, 0x00, 0x00, 0x81};

struct TimedFrame {
  Bytes bytes;
  long long ms;
};

class JogSession : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&lineMaster_, &lineSlave_, name, nullptr, nullptr), 0);
    line_ = name;
    fcntl(lineMaster_, F_SETFL, O_NONBLOCK);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (keys_ >= 0) close(keys_);
    close(lineMaster_);
    close(lineSlave_);
  }

  // Starts `tarvex jog` with a terminal of its own as standard input and
  // output; the test types into its master side.
  void Start(std::vector<std::string> extra = {}, int columns = 0) {
    std::vector<std::string> args{"--workdir", dir_.path(), "jog", "--port", line_};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = StartToolOnTerminal(args, &keys_, columns);
    ASSERT_GE(pid_, 0);
    ASSERT_TRUE(WaitForScreen("keys:", 5000)) << screen_;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Holds a key: its bytes every 30 ms for `ms`, as auto-repeat sends them.
  void Hold(const std::string& key, int ms) {
    for (const long long end = NowMs() + ms; NowMs() < end;) {
      Type(key);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    lastKeyMs_ = NowMs();
  }

  bool WaitForScreen(const std::string& text, int timeoutMs) {
    for (const long long end = NowMs() + timeoutMs; NowMs() < end;) {
      char buffer[512];
      const ssize_t n = read(keys_, buffer, sizeof buffer);
      if (n > 0) screen_.append(buffer, n);
      if (screen_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Frames from the line, with the time each was complete, until `count`
  // have come or timeoutMs passed.
  std::vector<TimedFrame> Frames(size_t count, int timeoutMs) {
    for (const long long end = NowMs() + timeoutMs; frames_.size() < count && NowMs() < end;) {
      uint8_t buffer[64];
      const ssize_t n = read(lineMaster_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        pending_.push_back(buffer[i]);
        if (pending_.size() == 7) {
          frames_.push_back({pending_, NowMs()});
          pending_.clear();
        }
      }
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return frames_;
  }

  int Exit(int timeoutMs) {
    for (const long long end = NowMs() + timeoutMs; NowMs() < end;) {
      WaitForScreen("\x01", 20);  // keep draining the screen so the tool never blocks on it
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  TempDir dir_;
  std::string line_;
  int lineMaster_ = -1;
  int lineSlave_ = -1;
  int keys_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  long long lastKeyMs_ = 0;
  Bytes pending_;
  std::vector<TimedFrame> frames_;
};

TEST_F(JogSession, HeldKeyMovesAndReleaseStopsWithinTheDeadManTime) {
  Start();
  Hold("\x1b[C", 1200);
  const std::vector<TimedFrame> frames = Frames(2, 5000);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, kRight);
  EXPECT_EQ(frames[1].bytes, kMoveStop);
  // The move was not cut short while the key was held, and the stop came
  // about the dead-man time (250 ms) after the last repeat.
  EXPECT_GE(frames[1].ms, lastKeyMs_ + 150);
  EXPECT_LE(frames[1].ms, lastKeyMs_ + 250 + 1500);
  Type("q");
  EXPECT_EQ(Exit(5000), 0) << screen_;
  EXPECT_EQ(Frames(3, 300).size(), 2u) << "nothing after the stop";
}

// On an 80-column terminal each frame's line fits without wrapping; the
// frame's bytes and what it means stay.
TEST_F(JogSession, FrameLinesFitAnEightyColumnTerminal) {
  Start({}, 80);
  Hold("\x1b[C", 300);
  ASSERT_EQ(Frames(2, 5000).size(), 2u);
  ASSERT_TRUE(WaitForScreen("EB 01 80 00 00 00 81", 3000)) << screen_;
  Type("q");
  EXPECT_EQ(Exit(5000), 0) << screen_;
  size_t frameLines = 0;
  for (size_t start = 0; start < screen_.size();) {
    size_t end = screen_.find('\n', start);
    if (end == std::string::npos) end = screen_.size();
    std::string line = screen_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.find("EB 01 80") == std::string::npos) continue;
    ++frameLines;
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(line.find("code "), std::string::npos) << line;
  }
  EXPECT_GE(frameLines, 2u) << screen_;
}

struct WayOut {
  const char* name;
  const char* key;  // typed while moving; none: the signal is sent
  int signal;
  int status;
};

TEST_F(JogSession, EveryWayOutStopsAMovingCameraAndGivesSettingsBack) {
  const WayOut ways[] = {
      {"q", "q", 0, 0},
      {"Ctrl-C typed", "\x03", 0, 130},
      {"SIGTERM", nullptr, SIGTERM, 130},
      {"SIGHUP", nullptr, SIGHUP, 130},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    frames_.clear();
    screen_.clear();
    Start();
    Type("w");
    ASSERT_EQ(Frames(1, 5000).size(), 1u);
    EXPECT_EQ(frames_[0].bytes, kUp);
    if (way.key != nullptr) {
      Type(way.key);
    } else {
      kill(pid_, way.signal);
    }
    EXPECT_EQ(Exit(5000), way.status) << screen_;
    const std::vector<TimedFrame> frames = Frames(2, 2000);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].bytes, kMoveStop);
    termios terminal{};
    ASSERT_EQ(tcgetattr(keys_, &terminal), 0);
    EXPECT_TRUE(terminal.c_lflag & ICANON) << "the terminal's line editing is back";
    EXPECT_TRUE(terminal.c_lflag & ECHO);
    close(keys_);
    keys_ = -1;
  }
}

TEST_F(JogSession, SpeedKeysSendTheWordAndTheMoveFollowsIt) {
  Start();
  Type("+");
  const std::vector<TimedFrame> frames = Frames(1, 300);
  EXPECT_TRUE(frames.empty()) << "a speed change alone sends no frame";
  EXPECT_TRUE(WaitForScreen("speed 88,88", 5000)) << screen_;
  Type("w");
  // S(88) = 55 = 0x37: EB 01 80 04 37 37 F3.
  ASSERT_EQ(Frames(1, 5000).size(), 1u);
  EXPECT_EQ(frames_[0].bytes, (Bytes{0xEB, 0x01, 0x80, 0x04, 0x37, 0x37, 0xF3}));
  Type("q");
  EXPECT_EQ(Exit(5000), 0);
}

// A speed changed in jog is saved by the module at each step: the end
// gives the camera its speed from the start back, unless asked to keep it.
TEST_F(JogSession, TheSpeedAtTheStartIsSavedBackUnlessKept) {
  std::filesystem::create_directory(dir_.path() + "/ini");
  const struct {
    std::vector<std::string> extra;
    const char* saved;
  } cases[] = {{{}, "1=20046"}, {{"--keep-speed"}, "1=22616"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    std::filesystem::remove(dir_.path() + "/ini/PTZ.ini");
    screen_.clear();
    Start(c.extra);
    Type("+");
    ASSERT_TRUE(WaitForScreen("speed 88,88", 5000)) << screen_;
    Type("q");
    EXPECT_EQ(Exit(5000), 0) << screen_;
    std::ifstream file(dir_.path() + "/ini/PTZ.ini");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.saved), std::string::npos) << text;
    close(keys_);
    keys_ = -1;
  }
}

}  // namespace
}  // namespace tarvex::testing
