// SPDX-License-Identifier: Apache-2.0
// tarvex on a real pseudo-terminal pair, as on a serial line: the tool
// holds the slave side, the test plays the camera (or the bus) on the
// master side through the PtyLine fixture.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pty_line.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

class PtyTest : public ::testing::Test {
 protected:
  void ExpectHeld(const termios& t) {
    std::string why;
    EXPECT_TRUE(PtyLine::HeldAt9600Raw8N1(t, &why)) << "held without " << why;
  }
  void ExpectGivenBack() {
    std::string why;
    EXPECT_TRUE(line_.SameAsBefore(line_.Settings(), &why)) << why << " not given back";
  }
  // Every arrival came on a line held as it must be; but for the last one,
  // whose settings are read when the tool may have given them back already.
  void ExpectEveryArrivalHeld() {
    const std::vector<PtyLine::Arrival> arrivals = line_.Arrivals();
    for (size_t i = 0; i + 1 < arrivals.size(); ++i) ExpectHeld(arrivals[i].settings);
  }
  std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin(), {"--workdir", dir_.path()});
    return args;
  }
  // `send --gap 800 COMMANDS...` whose line hangs up after the first frame.
  ToolResult HangUpAfterTheFirstFrame(const std::vector<std::string>& commands) {
    line_.StartRecording();
    std::vector<std::string> args = {"send", "--port", line_.device(), "--gap", "800"};
    args.insert(args.end(), commands.begin(), commands.end());
    ToolProcess tool(With(args));
    EXPECT_TRUE(line_.WaitForBytes(7, 5000));
    line_.HangUp();
    return tool.Wait(8000);
  }

  PtyLine line_;
  TempDir dir_;
};

const Bytes kCode7 = {0xEB, 0x17, 0x80, 0x0A, 0x31, 0x31, 0x03};  // carries 0x0A
const Bytes kStopAfter7 = {0xEB, 0x17, 0x80, 0x00, 0x00, 0x00, 0x97};

TEST_F(PtyTest, SendWritesExactBytesHoldsTheLineAndGivesItBack) {
  line_.StartRecording();
  ToolProcess first(With({"send", "--port", line_.device(), "--channel", "5", "--address", "0x17",
                          "--gap", "1500", "7", "16"}));
  ASSERT_TRUE(line_.WaitForBytes(7, 5000));
  EXPECT_EQ(line_.Received(), kCode7);

  // The first send is in its gap and holds the line.
  ExpectHeld(line_.Settings());
  const ToolResult second = RunTool(With({"send", "--port", line_.device(), "1"}));
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find(line_.device() + " is busy: another program holds it: "),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("process " + std::to_string(first.pid()) + " (tarvex)"),
            std::string::npos)
      << second.err;

  const ToolResult result = first.Wait(5000);
  EXPECT_EQ(result.status, 0) << result.err;
  Bytes both = kCode7;
  both.insert(both.end(), kStopAfter7.begin(), kStopAfter7.end());
  line_.WaitForBytes(15, 300);
  EXPECT_EQ(line_.Received(), both) << "and nothing of the second send in between";
  ExpectEveryArrivalHeld();
  ExpectGivenBack();
}

// A device the user may not open is named through its link, with the
// group that usually fixes it; root, who opens anything, is warned of real
// serial devices only: a pseudo-terminal is its maker's.
TEST_F(PtyTest, ADeviceAnOrdinaryUserMayNotOpenIsSaidSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the line to group dialout";
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout";
  ASSERT_EQ(chown(line_.device().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(line_.device().c_str(), 0660), 0);
  const std::string link = dir_.path() + "/by-id-camera";
  std::filesystem::create_symlink(line_.device(), link);
  const std::string device = line_.device() + " (mode 0660, root:dialout)";

  const ToolResult root = RunTool(With({"send", "--port", link, "1"}));
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.err.find("running as root"), std::string::npos) << root.err;

  // The same line as an ordinary user, outside the group.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  const ToolResult user = RunToolCopy(true, dir_.path(), "send --port " + link + " 1");
  const std::string& out = user.out;
  EXPECT_EQ(user.status, 1) << out;
  EXPECT_NE(out.find("cannot open " + link + ": permission denied; it is " + device +
                     ": on Debian, serial lines belong to group 'dialout'; add yourself with "
                     "'sudo usermod -aG dialout $USER'"),
            std::string::npos)
      << out;
}

TEST_F(PtyTest, ListenDecodesFramesAmongGarbageAndMarksABadChecksum) {
  ToolProcess listen({"--json", "listen", "--port", line_.device()});
  ASSERT_TRUE(listen.WaitForOutput("listening on " + line_.device(), 5000, true));
  ExpectHeld(line_.Settings());
  line_.Send({0x00, 0x11, 0xEB, 0x22,                      // garbage with a sync byte in it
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
  ExpectGivenBack();
}

// Preset recalls at address 1: EB 01 82 P 00 00 (0x83 + P).
Bytes Recall(uint8_t preset) {
  return {0xEB, 0x01, 0x82, preset, 0x00, 0x00, static_cast<uint8_t>(0x83 + preset)};
}

TEST_F(PtyTest, TourForSendsItsPresetsAndNothingAfterItExits) {
  line_.StartRecording();
  ToolProcess tour(
      With({"tour", "--port", line_.device(), "--for", "1.5", "1:0x4E4E:0", "2:0x2010:1"}));
  const ToolResult result = tour.Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("> 162 (tour stopped)\n> driver released"), std::string::npos)
      << result.out;
  // Steps at about 0.04 s (1, then 2 at once) and 1.04 s (1 and 2 again).
  line_.WaitForBytes(4 * 7, 500);
  const Bytes sent = line_.Received();
  ASSERT_EQ(sent.size() % 7, 0u);
  ASSERT_GE(sent.size(), 4 * 7u) << result.out;
  for (size_t i = 0; i < sent.size() / 7; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Bytes frame(sent.begin() + 7 * i, sent.begin() + 7 * (i + 1));
    EXPECT_EQ(frame, Recall(i % 2 == 0 ? 1 : 2));
  }
  // Longer than a dwell: a worker left running would have sent again.
  const size_t after = sent.size();
  EXPECT_FALSE(line_.WaitForBytes(after + 1, 1500));
  ExpectEveryArrivalHeld();
  ExpectGivenBack();
}

// The end of --for is the end that was asked for: the tour is stopped with
// that reason, and its last recall is left to finish.
TEST_F(PtyTest, TourForEndsAsTimeUpAndLeavesTheLastRecallToFinish) {
  line_.StartRecording();
  ToolProcess tour(
      With({"--json", "tour", "--port", line_.device(), "--for", "0.5", "1:0x4E4E:9"}));
  const ToolResult result = tour.Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("{\"type\":\"event\",\"event\":\"tour_stop\",\"code\":162,"
                            "\"why\":\"time_up\"}"),
            std::string::npos)
      << result.out;
  line_.WaitForBytes(8, 300);
  EXPECT_EQ(line_.Received(), Recall(1));
  ExpectGivenBack();
}

// A held move's stop goes out when its time is up: not before, and not a
// poll late.
TEST_F(PtyTest, AHeldMoveIsStoppedWhenItsTimeIsUp) {
  ToolProcess send(With({"--json", "send", "--port", line_.device(), "up@2s"}));
  const ToolResult result = send.Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  auto timeOf = [&](const std::string& bytes) {
    const size_t at = result.out.find("\"bytes\":\"" + bytes);
    const size_t line = result.out.rfind('\n', at) + 1;
    const size_t time = result.out.find("\"time\":", line);
    if (at == std::string::npos || time > at) return -1.0;
    return std::stod(result.out.substr(time + 7));
  };
  const double up = timeOf("EB 01 80 04");
  const double stop = timeOf("EB 01 80 00");
  ASSERT_GE(up, 0) << result.out;
  ASSERT_GE(stop, 0) << result.out;
  EXPECT_GE(stop - up, 1.999);
  EXPECT_LT(stop - up, 2.075) << "a loaded machine wakes late by a few milliseconds, not 75";
}

// A stop that never reached the line leaves its group moving.
TEST_F(PtyTest, AStopTheLineNeverTookLeavesTheCameraMaybeMoving) {
  const ToolResult result = HangUpAfterTheFirstFrame({"up", "stop"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("could not send the stop (code 16) of pan and tilt (0x80, codes 1 to "
                            "8): the camera may still be moving"),
            std::string::npos)
      << result.err;
}

// How the tool ends, by what it sent: the module's stop of each group
// still moving goes out, and only those; the status says how it ended.
struct EndCase {
  const char* name;
  std::vector<std::string> commands;  // the end comes in the gap after `frames` of them
  const char* gapMs;
  int signal;  // 0: standard output is closed instead
  Bytes stop;  // empty: nothing may follow those frames
  int status;
  size_t frames = 1;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const Bytes kMove = {0xEB, 0x01, 0x80, 0x04, 0x31, 0x31, 0xE7};
const Bytes kStopMove = {0xEB, 0x01, 0x80, 0x00, 0x00, 0x00, 0x81};
const Bytes kStop8E = {0xEB, 0x01, 0x8E, 0x00, 0x00, 0x00, 0x8F};
const Bytes kStopLens = {0xEB, 0x01, 0x81, 0x00, 0x00, 0x00, 0x82};

class EndOfRun : public PtyTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfRun, StopsWhatMovesAndGivesTheLineBack) {
  const EndCase& c = GetParam();
  line_.StartRecording();
  std::vector<std::string> args = {"send", "--port", line_.device(), "--gap", c.gapMs};
  args.insert(args.end(), c.commands.begin(), c.commands.end());
  ToolProcess tool(With(args));
  ASSERT_TRUE(line_.WaitForBytes(7 * c.frames, 5000 + 2000 * c.frames));
  ASSERT_TRUE(tool.WaitForOutput("> ", 5000));
  if (c.signal != 0) {
    tool.Signal(c.signal);
  } else {
    tool.CloseOutput();
  }
  const long long ended = SteadyMs();
  const ToolResult result = tool.Wait(5000);
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.signal != 0) {
    EXPECT_LT(SteadyMs() - ended, 3000) << "the gap is not waited out";
  }
  line_.WaitForBytes(7 * c.frames + c.stop.size() + 1, 300);
  const Bytes got = line_.Received();
  ASSERT_GE(got.size(), 7 * c.frames);
  const Bytes after(got.begin() + static_cast<long>(7 * c.frames), got.end());
  EXPECT_EQ(after, c.stop);
  EXPECT_EQ(result.err.find("sent the stop (code 16)") != std::string::npos, !c.stop.empty())
      << result.err;
  if (!c.stop.empty() && c.signal != 0) {
    // Each stop's header comes just before its frame.
    const size_t header = result.out.find("> stop (16) on the way out: ");
    ASSERT_NE(header, std::string::npos) << result.out;
    const size_t next = result.out.find('\n', header) + 1;
    const std::string line = result.out.substr(next, result.out.find('\n', next) - next);
    EXPECT_NE(line.find(" 00 00 00 "), std::string::npos)
        << "the stop's frame is the line after its header:\n"
        << result.out;
  }
  ExpectEveryArrivalHeld();
  ExpectGivenBack();
}

Bytes Both(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const EndCase kEndCases[] = {
    {"CtrlCAfterMove", {"up", "stop"}, "20000", SIGINT, kStopMove, 130},
    {"TermAfter8E", {"9", "stop"}, "20000", SIGTERM, kStop8E, 130},
    {"HangUpSignalAfterLens", {"10", "stop"}, "20000", SIGHUP, kStopLens, 130},
    {"CtrlCAfterStop", {"stop", "1"}, "20000", SIGINT, {}, 130},
    // A recall may still be travelling: its pan and tilt are stopped.
    {"CtrlCAfterRecall", {"recall:3", "1"}, "20000", SIGINT, kStopMove, 130},
    {"TermAfterRecallAndLens",
     {"recall:3", "10", "1"},
     "1000",
     SIGTERM,
     Both(kStopMove, kStopLens),
     130,
     2},
    {"CtrlCAfterRecallThenItsStop", {"recall:3", "stop", "1"}, "1000", SIGINT, {}, 130, 2},
    // The next command's "> 1" finds standard output closed: it is not run.
    {"OutputClosedAfterMove", {"left", "1"}, "500", 0, kStopMove, 1},
    // Each group its own stop, whatever the module's stop would do.
    {"CtrlCAfterMoveAndLens",
     {"left", "10", "stop"},
     "1500",
     SIGINT,
     Both(kStopMove, kStopLens),
     130,
     2},
    {"TermAfterEveryGroup",
     {"up", "9", "12", "stop"},
     "1000",
     SIGTERM,
     Both(Both(kStopMove, kStop8E), kStopLens),
     130,
     3},
    {"CtrlCAfterTheLensStop", {"left", "10", "stop", "1"}, "1000", SIGINT, kStopMove, 130, 3},
    {"CtrlCAfterForget", {"up", "27:1", "1"}, "1000", SIGINT, kStopMove, 130, 2},
    {"CtrlCAfterMoveThenRecall", {"up", "recall:3", "1"}, "1000", SIGINT, kStopMove, 130, 2},
    {"CtrlCAfterRecallThenStore", {"recall:3", "26:4", "1"}, "1000", SIGINT, kStopMove, 130, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, EndOfRun, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyTest, CtrlCStopsARunningTourAtOnce) {
  line_.StartRecording();
  ToolProcess tour(With({"tour", "--port", line_.device(), "3:0x4E4E:30"}));
  ASSERT_TRUE(line_.WaitForBytes(7, 5000));
  EXPECT_EQ(line_.Received(), Recall(3));
  const long long signalled = SteadyMs();
  tour.Signal(SIGINT);
  const ToolResult result = tour.Wait(5000);
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_LT(SteadyMs() - signalled, 2000) << "the 30 s dwell is not waited out";
  EXPECT_NE(result.out.find("> 162 (tour stopped)"), std::string::npos);
  // The recall may still be travelling: its pan and tilt are stopped.
  line_.WaitForBytes(15, 300);
  EXPECT_EQ(line_.Received(), Both(Recall(3), kStopMove));
  EXPECT_NE(result.err.find("sent the stop (code 16) of pan and tilt"), std::string::npos)
      << result.err;
  ExpectGivenBack();
}

// With every dwell 0 the worker sends without a pause: a tour left for
// Release to stop would send recalls after the stop of pan and tilt.
TEST_F(PtyTest, TheTourIsStoppedBeforeThePanAndTiltStopGoesOut) {
  line_.StartRecording();
  ToolProcess tour(With({"--json", "tour", "--port", line_.device(), "1:0x4E4E:0", "2:0x4E4E:0"}));
  ASSERT_TRUE(line_.WaitForBytes(7 * 50, 5000));
  tour.Signal(SIGINT);
  const ToolResult result = tour.Wait(5000);
  EXPECT_EQ(result.status, 130) << result.err;
  const size_t stopped = result.out.find("\"event\":\"tour_stop\"");
  ASSERT_NE(stopped, std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("\"bytes\":\"EB 01 82", stopped), std::string::npos)
      << result.out.substr(stopped);
  line_.WaitForBytes(line_.Received().size() + 1, 300);
  const Bytes sent = line_.Received();
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), kStopMove) << "the last frame on the line";
  ExpectGivenBack();
}

TEST_F(PtyTest, ClosedOutputStopsATourInsteadOfDyingOfSigpipe) {
  line_.StartRecording();
  ToolProcess tour(With({"tour", "--port", line_.device(), "--for", "20", "1:0x4E4E:1"}));
  ASSERT_TRUE(tour.WaitForOutput("EB 01 82 01", 5000));
  tour.CloseOutput();
  const ToolResult result = tour.Wait(8000);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("standard output was closed"), std::string::npos) << result.err;
  const size_t sent = line_.Received().size();
  EXPECT_FALSE(line_.WaitForBytes(sent + 1, 1500)) << "the tour was stopped";
  ExpectGivenBack();
}

// Nobody reads the far end, and the line is full before the tool starts.
TEST_F(PtyTest, ALineThatTakesNoBytesEndsInATimeOutWithTheSettingsBack) {
  line_.Fill();
  ToolProcess tour(With({"tour", "--port", line_.device(), "1:0:0"}));
  const ToolResult result = tour.Wait(15000);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("the line takes no more bytes: is anything connected?"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("[NOT WRITTEN]"), std::string::npos) << "the frame that did not go";
  EXPECT_NE(result.out.find("> driver released"), std::string::npos) << result.out;
  ExpectGivenBack();
}

TEST_F(PtyTest, ASecondCtrlCEndsAtOnceAndStillGivesTheLineBack) {
  ToolProcess tour(With({"tour", "--port", line_.device(), "1:0:0"}));
  ASSERT_TRUE(tour.WaitForOutput("EB 01 82 01", 5000));
  // A full line makes the clean-up after the first Ctrl-C wait for the
  // tour's last write. The line counts as full once it has taken nothing for
  // a while (the far end's buffer takes a last piece on its own). The tool's
  // output is read meanwhile: a full pipe would hold the tour up first.
  const long long start = SteadyMs();
  long long fullSince = -1;
  while (SteadyMs() - start < 10000) {
    tour.WaitForOutput("the line takes no more bytes", 10, true);
    if (!line_.Full()) {
      fullSince = -1;
    } else if (fullSince < 0) {
      fullSince = SteadyMs();
    } else if (SteadyMs() - fullSince >= 100) {
      break;
    }
  }
  ASSERT_TRUE(line_.Full()) << "the tour did not fill the line";
  tour.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long second = SteadyMs();
  tour.Signal(SIGINT);
  const ToolResult result = tour.Wait(5000);
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_LT(SteadyMs() - second, 1500);
  EXPECT_NE(result.err.find("second stop signal: ending at once"), std::string::npos) << result.err;
  ExpectGivenBack();
}

TEST_F(PtyTest, AHangUpIsToldInPlainWordsAndTheFrameIsNotShownAsSent) {
  const ToolResult result = HangUpAfterTheFirstFrame({"1", "2"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(line_.device() + ": the line hung up while frame 2 was being written"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("cannot drain"), std::string::npos) << result.err;
  // The cause first, then what it left undone.
  const size_t cause = result.err.find("the line hung up");
  const size_t unsent = result.err.find("could not send the stop (code 16) of pan and tilt");
  EXPECT_NE(unsent, std::string::npos) << result.err;
  EXPECT_LT(cause, unsent) << result.err;
  EXPECT_NE(result.out.find("EB 01 80 08 31 31 EB  addr 0x01  move bits 0x08 speed 49,49  = code "
                            "2 (speed:78,78 2)  [NOT WRITTEN]"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace tarvex::testing
