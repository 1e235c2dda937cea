// tarvex on a real pseudo-terminal pair, as on a serial line: the tool
// holds the slave side, the test plays the camera (or the bus) on the
// master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    device_ = name;
    // Settings that a tool which forgot raw mode or the speed would show:
    // 19200 7E1, line editing, and output that turns 0x0A into 0D 0A.
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }

  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Reads from the master until `count` bytes have come or timeoutMs passed.
  Bytes ReadLine(size_t count, int timeoutMs) {
    Bytes got;
    const long long deadline = NowMs() + timeoutMs;
    while (got.size() < count) {
      const long long left = deadline - NowMs();
      if (left <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  void WriteLine(const Bytes& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  termios Now() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }

  void ExpectPreviousSettingsBack() {
    const termios t = Now();
    EXPECT_EQ(t.c_iflag, before_.c_iflag);
    EXPECT_EQ(t.c_oflag, before_.c_oflag);
    EXPECT_EQ(t.c_cflag, before_.c_cflag);
    EXPECT_EQ(t.c_lflag, before_.c_lflag);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before_));
  }

  void ExpectHeldAt9600Raw8N1() {
    const termios t = Now();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  termios before_{};
  TempDir dir_;
};

const Bytes kCode7 = {0xEB, 0x17, 0x80, 0x0A, 0x31, 0x31, 0x03};  // carries 0x0A
const Bytes kStopAfter7 = {0xEB, 0x17, 0x80, 0x00, 0x00, 0x00, 0x97};

TEST_F(PtyLine, SendWritesExactBytesHoldsTheLineAndGivesItBack) {
  ToolProcess first({"--workdir", dir_.path(), "send", "--port", device_, "--channel", "5",
                     "--address", "0x17", "--gap", "1500", "7", "16"});
  EXPECT_EQ(ReadLine(7, 5000), kCode7);

  // The first send is in its gap and holds the line.
  ExpectHeldAt9600Raw8N1();
  const ToolResult second = RunTool({"--workdir", dir_.path(), "send", "--port", device_, "1"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find(device_ + " is busy: another program holds it"), std::string::npos)
      << second.err;

  EXPECT_EQ(ReadLine(7, 5000), kStopAfter7) << "and nothing of the second send in between";
  const ToolResult result = first.Wait(5000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(ReadLine(1, 300).empty());
  ExpectPreviousSettingsBack();
}

TEST_F(PtyLine, ListenDecodesFramesAmongGarbageAndMarksABadChecksum) {
  ToolProcess listen({"--json", "listen", "--port", device_});
  ASSERT_TRUE(listen.WaitForOutput("listening on " + device_, 5000, true));
  ExpectHeldAt9600Raw8N1();
  WriteLine({0x00, 0x11, 0xEB, 0x22,                      // garbage with a sync byte in it
             0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD,    // code 1
             0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFE,    // bad checksum
             0x33,                                        // a stray byte
             0xEB, 0x17, 0x82, 0x2A, 0x00, 0x00, 0xC3});  // code 25, preset 42
  ASSERT_TRUE(listen.WaitForOutput("\"code\":25", 5000));
  listen.Signal(SIGINT);
  const ToolResult result = listen.Wait(5000);
  EXPECT_EQ(result.status, 1) << "a bad checksum and stray bytes were seen; " << result.err;

  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(result.out.substr(at, end - at));
  const char* expected[] = {
      "\"bytes\":\"00 11\",\"truncated\":false",
      "\"bytes\":\"EB 22\",\"truncated\":false",
      "\"bytes\":\"EB 17 80 04 31 31 FD\",\"checksum_ok\":true,\"address\":23,",
      "\"bytes\":\"EB 17 80 04 31 31 FE\",\"checksum_ok\":false,\"expected_checksum\":253",
      "\"bytes\":\"33\",\"truncated\":false",
      "\"bytes\":\"EB 17 82 2A 00 00 C3\",\"checksum_ok\":true",
  };
  ASSERT_EQ(lines.size(), std::size(expected) + 1) << result.out;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos);
    const char* type = lines[i].find("checksum_ok") != std::string::npos ? "frame" : "stray";
    EXPECT_EQ(lines[i].rfind("{\"type\":\"" + std::string(type) + "\",\"time\":", 0), 0u);
  }
  EXPECT_NE(lines[2].find("\"code\":1,"), std::string::npos);
  EXPECT_NE(lines[5].find("\"preset\":42"), std::string::npos);
  EXPECT_EQ(lines.back(),
            "{\"type\":\"summary\",\"frames\":3,\"good\":2,\"bad_checksums\":1,"
            "\"stray_bytes\":5,\"cut_off_frames\":0,\"by_address\":{\"23\":2}}");
  ExpectPreviousSettingsBack();
}

// Preset recalls at address 1: EB 01 82 P 00 00 (0x83 + P).
Bytes Recall(uint8_t preset) {
  return {0xEB, 0x01, 0x82, preset, 0x00, 0x00, static_cast<uint8_t>(0x83 + preset)};
}

TEST_F(PtyLine, TourForSendsItsPresetsAndNothingAfterItExits) {
  ToolProcess tour({"--workdir", dir_.path(), "tour", "--port", device_, "--for", "1.5",
                    "1:0x4E4E:0", "2:0x2010:1"});
  const ToolResult result = tour.Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("> 162 (tour stopped), driver released"), std::string::npos);
  // Steps at about 0.04 s (1, then 2 at once) and 1.04 s (1 and 2 again).
  const Bytes sent = ReadLine(1024, 500);
  ASSERT_EQ(sent.size() % 7, 0u);
  ASSERT_GE(sent.size(), 4 * 7u) << result.out;
  for (size_t i = 0; i < sent.size() / 7; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Bytes frame(sent.begin() + 7 * i, sent.begin() + 7 * (i + 1));
    EXPECT_EQ(frame, Recall(i % 2 == 0 ? 1 : 2));
  }
  // Longer than a dwell: a worker left running would have sent again.
  EXPECT_TRUE(ReadLine(1, 1500).empty());
  ExpectPreviousSettingsBack();
}

TEST_F(PtyLine, CtrlCStopsARunningTourAtOnce) {
  ToolProcess tour({"--workdir", dir_.path(), "tour", "--port", device_, "3:0x4E4E:30"});
  EXPECT_EQ(ReadLine(7, 5000), Recall(3));
  const long long signalled = NowMs();
  tour.Signal(SIGINT);
  const ToolResult result = tour.Wait(5000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_LT(NowMs() - signalled, 2000) << "the 30 s dwell is not waited out";
  EXPECT_NE(result.out.find("> 162 (tour stopped), driver released"), std::string::npos);
  EXPECT_TRUE(ReadLine(1, 300).empty());
  ExpectPreviousSettingsBack();
}

}  // namespace
}  // namespace tarvex::testing
