// SPDX-License-Identifier: Apache-2.0
// tarvex decode and listen as a user runs them: standard input decoded as
// it comes (a pipe, a terminal), the summary and the exit status, and
// listen's wall-clock times on a pseudo-terminal line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "tool_process.h"

namespace tarvex::testing {
namespace {

const std::string kCode1 = "\xEB\x17\x80\x04\x31\x31\xFD";
const std::string kBadCode1 = "\xEB\x17\x80\x04\x31\x31\xFE";
const std::string kRecall42("\xEB\x17\x82\x2A\x00\x00\xC3", 7);

// A pipe into the tool's standard input; the end the test keeps is not
// inherited, so that closing it is the end of the tool's input.
class InputPipe {
 public:
  InputPipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~InputPipe() {
    CloseReadEnd();
    Close();
  }
  int readEnd() const { return fds_[0]; }
  void CloseReadEnd() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }
  void Write(const std::string& bytes, bool mayFail = false) {
    const ssize_t n = write(fds_[1], bytes.data(), bytes.size());
    if (!mayFail) {
      ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
    }
  }
  void Close() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

ToolResult DecodeInput(const std::vector<std::string>& args, const std::string& input) {
  // A tool that reads none of its input may be gone before it is written.
  signal(SIGPIPE, SIG_IGN);
  InputPipe pipe;
  ToolProcess tool(args, pipe.readEnd());
  pipe.CloseReadEnd();
  pipe.Write(input, /*mayFail=*/true);
  pipe.Close();
  return tool.Wait(10000);
}

TEST(DecodeCommand, ShowsEachFrameOnceItsLastByteIsInWhileTheInputStaysOpen) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string first;  // a whole frame and the start of the next
    std::string rest;
  } cases[] = {
      {"raw", {"decode"}, kCode1 + "\xEB\x17\x82", std::string("\x2A\x00\x00\xC3", 4)},
      {"hex", {"decode", "--hex"}, "EB 17 80 04 31 31 FD\nEB 17 8", "2 2A 00 00 C3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputPipe pipe;
    ToolProcess tool(c.args, pipe.readEnd());
    pipe.CloseReadEnd();
    pipe.Write(c.first);
    EXPECT_TRUE(tool.WaitForOutput("= code 1 (speed:78,78 1)\n", 5000))
        << "the first frame is shown before the input ends";
    EXPECT_FALSE(tool.WaitForOutput("code 25", 300)) << "the second is not complete yet";
    pipe.Write(c.rest);
    EXPECT_TRUE(tool.WaitForOutput("= code 25 (25:42)", 5000));
    pipe.Close();
    const ToolResult result = tool.Wait(5000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\nsummary: 2 frames (2 good, 0 bad checksums), 0 stray bytes, "
                              "0 cut-off frames; good frames by address: 0x17 x2\n"),
              std::string::npos)
        << result.out;
  }
}

TEST(DecodeCommand, ExitsWithOneWhenAnythingButGoodFramesWasSeen) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* expect;  // in standard output, or standard error for status 1 without summary
  } cases[] = {
      {{"decode"}, kCode1 + kRecall42, 0, "summary: 2 frames (2 good, 0 bad checksums)"},
      {{"decode"}, "", 0, "summary: 0 frames (0 good, 0 bad checksums), 0 stray bytes"},
      {{"decode"}, kCode1 + kBadCode1, 1, "2 frames (1 good, 1 bad checksum)"},
      {{"decode"}, "\x01" + kCode1, 1, " 1 stray byte, "},
      {{"decode"}, kCode1 + "\xEB\x17", 1, " 1 cut-off frame;"},
      {{"decode", "--hex"}, "0xEB,0x17,0x80,0x04,0x31,0x31,0xFD\r\n", 0, "1 frame (1 good"},
      {{"decode", "--hex"}, "EB 17 80 04 31 31 FE", 1, "BAD CHECKSUM (want FD)"},
      // Frames on the command line: standard input is not read.
      {{"decode", "EB1780043131FD"}, "garbage", 0, "1 frame (1 good"},
      {{"--json", "decode"},
       kBadCode1,
       1,
       "{\"type\":\"summary\",\"frames\":1,\"good\":0,\"bad_checksums\":1,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " <<< " + std::to_string(c.input.size()) + " bytes");
    const ToolResult result = DecodeInput(c.args, c.input);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.out.find(c.expect), std::string::npos) << result.out;
  }
}

TEST(DecodeCommand, NamesWhereHexTextIsWrongAfterDecodingWhatCameBefore) {
  const ToolResult result = DecodeInput({"decode", "--hex"}, "EB 17 80 04 31 31 FD\nEB 1G");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("= code 1"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("tarvex: standard input, line 2, column 5: 'G' is not a hexadecimal "
                            "digit"),
            std::string::npos)
      << result.err;
}

TEST(DecodeCommand, AtATerminalSaysWhatItReadsAndHowToEnd) {
  const struct {
    std::vector<std::string> args;
    const char* hint;
    std::string typed;  // a line typed before the end of input
    const char* decoded;
  } cases[] = {
      {{"decode"},
       "reading raw frame bytes from the terminal; to type frames in hexadecimal "
       "use 'tarvex decode --hex'",
       "",
       "0 frames"},
      {{"decode", "--hex"}, "type frames in hexadecimal", "EB 17 80 04 31 31 FD\n", "= code 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    termios t{};
    tcgetattr(slave, &t);
    t.c_lflag |= ICANON;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &t);
    ToolProcess tool(c.args, slave);
    close(slave);
    EXPECT_TRUE(tool.WaitForOutput(c.hint, 5000, true)) << "hint on standard error";
    EXPECT_TRUE(tool.WaitForOutput("end with Ctrl-D", 1000, true));
    if (!c.typed.empty()) {
      ASSERT_EQ(write(master, c.typed.data(), c.typed.size()),
                static_cast<ssize_t>(c.typed.size()));
      EXPECT_TRUE(tool.WaitForOutput(c.decoded, 5000)) << "shown before the input ends";
    }
    ASSERT_EQ(write(master, "\x04", 1), 1);  // Ctrl-D
    const ToolResult result = tool.Wait(5000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(c.decoded), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("summary: "), std::string::npos) << result.out;
    close(master);
  }
}

// A serial line the tool listens on: the test writes on the master side.
// The hint is for raw standard input that looked like hexadecimal text,
// and for nothing else that went wrong.
TEST(DecodeCommand, OnlyRawInputThatLooksLikeHexTextGetsTheHint) {
  struct HintCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    bool hint;
  };
  const HintCase cases[] = {
      {"HexTextAsRawBytes", {"decode"}, "EB 17 80 04 31 31 FD\n", true},
      {"RawGarbage", {"decode"}, "\x01\x02" + kCode1, false},
      {"BadHexTextWithHex", {"decode", "--hex"}, "EB 17 80 04 31 31 FE\n", false},
      {"BadFrameAsArguments", {"decode", "EB17800431", "31FE"}, "", false},
      {"CutOffFrameAsArguments", {"decode", "EB 17 80"}, "", false},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = DecodeInput(c.args, c.input);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.find("looks like hexadecimal text, read here as raw bytes: use 'tarvex "
                              "decode --hex'") != std::string::npos,
              c.hint)
        << result.err;
  }
}

// `decode | head`: once nobody reads, the pipeline is over; the tool ends
// quietly with status 0, as `codes | head` does.
TEST(DecodeCommand, AClosedOutputIsAQuietEnd) {
  signal(SIGPIPE, SIG_IGN);
  InputPipe pipe;
  ToolProcess tool({"decode"}, pipe.readEnd());
  pipe.CloseReadEnd();
  pipe.Write(kCode1);
  ASSERT_TRUE(tool.WaitForOutput("= code 1", 5000));
  tool.CloseOutput();
  std::string many;
  for (int i = 0; i < 20000; ++i) many += kCode1;
  pipe.Write(many, /*mayFail=*/true);
  pipe.Close();
  const ToolResult result = tool.Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

class ListenLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    device_ = name;
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Listens while `bytes` arrive, waiting for `shown`, then stops it with
  // Ctrl-C.
  ToolResult Listen(std::vector<std::string> args, const std::string& bytes, const char* shown) {
    args.insert(args.end(), {"--port", device_});
    ToolProcess listen(args);
    EXPECT_TRUE(listen.WaitForOutput("listening on " + device_, 5000, true));
    Send(bytes);
    EXPECT_TRUE(listen.WaitForOutput(shown, 5000));
    listen.Signal(SIGINT);
    return listen.Wait(5000);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
};

TEST_F(ListenLine, WallClockTimesAreTodaysUtcToTheMillisecond) {
  const time_t before = time(nullptr);
  const ToolResult result = Listen({"listen", "--clock", "wall"}, kCode1, "= code 1");
  const time_t after = time(nullptr);
  EXPECT_EQ(result.status, 0) << result.err;
  // 2026-12-22T05:34:33.123Z  EB 17 80 04 31 31 FD  addr 0x17 ...
  ASSERT_GE(result.out.size(), 26u) << result.out;
  EXPECT_EQ(result.out.substr(23, 25), "Z  EB 17 80 04 31 31 FD  ") << result.out;
  tm parts{};
  const char* rest = strptime(result.out.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  ASSERT_NE(rest, nullptr) << result.out;
  EXPECT_EQ(rest[0], '.');
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(isdigit(static_cast<unsigned char>(rest[i])));
  const time_t shown = timegm(&parts);
  EXPECT_GE(shown, before - 1);
  EXPECT_LE(shown, after + 1);
}

TEST_F(ListenLine, EndsWithASummaryAndTheStatusOfWhatItHeard) {
  const struct {
    std::vector<std::string> args;
    std::string bytes;
    const char* shown;
    int status;
    const char* summary;
  } cases[] = {
      {{"listen"},
       kCode1 + kRecall42,
       "code 25",
       0,
       "summary: 2 frames (2 good, 0 bad checksums), 0 stray bytes, 0 cut-off frames; good "
       "frames by address: 0x17 x2\n"},
      {{"listen"},
       std::string("\x00\x11", 2) + kBadCode1,
       "BAD CHECKSUM",
       1,
       "summary: 1 frame (0 good, 1 bad checksum), 2 stray bytes, 0 cut-off frames\n"},
      // A frame broken off by a pause: decided once the line is quiet.
      {{"listen"},
       "\xEB\x17\x80",
       "[cut-off frame]",
       1,
       "summary: 0 frames (0 good, 0 bad checksums), 0 stray bytes, 1 cut-off frame\n"},
      {{"--json", "listen"},
       kCode1,
       "\"code\":1",
       0,
       "{\"type\":\"summary\",\"frames\":1,\"good\":1,\"bad_checksums\":0,\"stray_bytes\":0,"
       "\"cut_off_frames\":0,\"by_address\":{\"23\":1}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    const ToolResult result = Listen(c.args, c.bytes, c.shown);
    EXPECT_EQ(result.status, c.status) << result.err;
    const size_t at = result.out.rfind(c.summary);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_EQ(at + std::string(c.summary).size(), result.out.size()) << "the last line";
  }
}

TEST_F(ListenLine, AHungUpLineStillGetsItsSummary) {
  ToolProcess listen({"listen", "--port", device_});
  ASSERT_TRUE(listen.WaitForOutput("listening on " + device_, 5000, true));
  Send(kCode1);
  ASSERT_TRUE(listen.WaitForOutput("= code 1", 5000));
  close(master_);
  master_ = -1;
  const ToolResult result = listen.Wait(5000);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("hung up"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("summary: 1 frame (1 good, 0 bad checksums)"), std::string::npos)
      << result.out;
}

TEST_F(ListenLine, RefusesAClockItDoesNotKnow) {
  const ToolResult result = RunTool({"listen", "--port", device_, "--clock", "local"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--clock takes start or wall, not 'local'"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace tarvex::testing
