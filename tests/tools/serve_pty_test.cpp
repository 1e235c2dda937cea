// SPDX-License-Identifier: Apache-2.0
// tarvex serve end to end: the server on a pseudo-terminal line with
// tarvex camera as the bus (it answers every address), clients on its
// socket, and every line the server sends checked against docs/serve.md.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "head_frames.h"
#include "serve_client.h"
#include "serve_fixture.h"
#include "test_clock.h"
#include "text_search.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

// Three cameras a, b, c at addresses 1, 2, 3 on a head's line; `extra`
// goes to the server's command line.
// TARVEX_SERVE_TRANSPORT=ws: the bus's clients talk over the WebSocket
// (--http) instead of the Unix socket, so that every protocol test runs
// over both.
bool OverWebSocket() {
  const char* transport = std::getenv("TARVEX_SERVE_TRANSPORT");
  return transport != nullptr && std::string(transport) == "ws";
}

// The port a server took for an address of port 0, from its log line
// "listening on SCHEME127.0.0.1:PORT".
std::string PortFromLog(ToolProcess& server, const std::string& scheme) {
  const std::string mark = "listening on " + scheme + "127.0.0.1:";
  if (!server.WaitForOutput(mark, 10000, true)) return "";
  const std::string& log = server.err();
  const size_t at = log.find(mark) + mark.size();
  return log.substr(at, log.find_first_not_of("0123456789", at) - at);
}

class ServeBus {
 public:
  explicit ServeBus(std::vector<std::string> extra = {})
      : line_(dir_.path() + "/line"), socket_(dir_.path() + "/serve.sock") {
    StartHead();
    std::vector<std::string> args{"serve", "--port",   line_,   "--socket", socket_, "--camera",
                                  "a=1:1", "--camera", "b=2:2", "--camera", "c=3:3"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (OverWebSocket()) args.insert(args.end(), {"--http", "127.0.0.1:0"});
    server_ = std::make_unique<ToolProcess>(args, -1, dir_.path());
    EXPECT_TRUE(server_->WaitForOutput("cameras on ", 10000, true)) << "the server did not start";
    if (OverWebSocket()) where_ = "ws:" + PortFromLog(*server_, "http://");
  }

  void StartHead() {
    // --for: a head left behind by a test that was killed still ends.
    head_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"--json", "camera", "--pty", "--link", line_, "--for", "120"});
    EXPECT_TRUE(head_->WaitForOutput("\"type\":\"camera\"", 10000)) << "the head did not start";
  }
  // Ends the head with Ctrl-C and gives what it printed.
  std::string StopHead() {
    SleepMs(150);  // the last frames reach the head
    head_->Signal(SIGINT);
    const ToolResult result = head_->Wait(10000);
    return result.out;
  }
  // What the head has printed so far.
  std::string HeadOut() {
    head_->WaitForOutput("\x01never", 50);
    return head_->out();
  }
  ServeClient& Client(const std::string& where = "") {
    return clients_.Client(where.empty() ? Where() : where);
  }
  ServeClient& Subscribed() { return clients_.Subscribed(Where()); }
  ToolProcess& server() { return *server_; }
  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string line_;
  std::string socket_;
  std::string where_;  // the clients' transport; empty: the Unix socket
  std::unique_ptr<ToolProcess> head_;
  std::unique_ptr<ToolProcess> server_;
  // Declared last: the clients go before the server and the head.
  ServeClients clients_;

  std::string Where() const { return where_.empty() ? "unix:" + socket_ : where_; }
};

// The port a server started with --listen 127.0.0.1:0 took, from its log.
std::string TcpPort(ToolProcess& server) { return PortFromLog(server, "tcp://"); }

json Command(const std::string& camera, const std::string& word) {
  return {{"op", "command"}, {"camera", camera}, {"command", word}};
}

std::string Line(const json& request) { return request.dump() + "\n"; }

// The frame events for `camera`, in order, until `count` of them or the
// time runs out.
std::vector<json> FrameEventsOf(ServeClient& client, const std::string& camera, int count,
                                int timeoutMs = 5000) {
  std::vector<json> frames;
  const auto start = Clock::now();
  while (static_cast<int>(frames.size()) < count && MsSince(start) < timeoutMs) {
    const json event = client.NextEvent("frame", 200);
    if (!event.is_null() && event["camera"] == camera) frames.push_back(event);
  }
  return frames;
}

// Their bytes only.
std::vector<std::string> FramesOf(ServeClient& client, const std::string& camera, int count,
                                  int timeoutMs = 5000) {
  std::vector<std::string> frames;
  for (const json& event : FrameEventsOf(client, camera, count, timeoutMs))
    frames.push_back(event["bytes"]);
  return frames;
}

// A frame seen, as its leading bytes and the time since the frame before
// it within generous bounds.
struct WantFrame {
  const char* starts;
  double afterMin = 0;
  double afterMax = 1.5;
};

void ExpectFrames(const std::vector<json>& frames, const std::vector<WantFrame>& want) {
  ASSERT_EQ(frames.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i]["bytes"].get<std::string>().rfind(want[i].starts, 0), 0u) << frames[i];
    if (i == 0) continue;
    const double after = frames[i]["time"].get<double>() - frames[i - 1]["time"].get<double>();
    EXPECT_GE(after, want[i].afterMin);
    EXPECT_LE(after, want[i].afterMax) << "generous: a loaded machine";
  }
}

TEST(ServeDocument, IsWholeAndItsExamplesFollowIt) {
  for (const std::string& problem : CheckServeDocument()) ADD_FAILURE() << problem;
}

// The sharing rules, each as a burst of requests in one write (so that
// they are queued together) and what the line carries afterwards.
TEST(ServeRules, StopOvertakesAndDropsTheMoveItOvertakes) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  client.Write(Line(Command("a", "recall:1")) + Line(Command("a", "recall:2")) +
               Line(Command("a", "recall:3")) + Line(Command("a", "recall:4")) +
               Line(Command("b", "up")) + Line({{"op", "stop"}, {"camera", "b"}}));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(client.NextReply().value("type", ""), "answer");
  std::vector<std::string> order;
  // Four recalls and the stop of each of b's three groups.
  for (int i = 0; i < 7; ++i) {
    const json event = client.NextEvent("frame");
    ASSERT_FALSE(event.is_null());
    order.push_back(event["camera"].get<std::string>() + " " + event["bytes"].get<std::string>());
  }
  // b's stop goes before a's last recalls; b's up is never on the line.
  const auto stop = std::find(order.begin(), order.end(), "b EB 02 80 00 00 00 82");
  const auto last = std::find(order.begin(), order.end(), "a EB 01 82 04 00 00 87");
  ASSERT_NE(stop, order.end());
  ASSERT_NE(last, order.end());
  EXPECT_LT(stop, last);
  for (const std::string& frame : order) EXPECT_EQ(frame.find("b EB 02 80 04"), std::string::npos);
  EXPECT_TRUE(client.NextEvent("frame", 300).is_null() ||
              client.NextEvent("frame", 300)["camera"] != "b");
}

TEST(ServeRules, ANewerMoveReplacesTheOlderOneStillQueued) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  client.Write(Line(Command("a", "recall:1")) + Line(Command("a", "recall:2")) +
               Line(Command("b", "up")) + Line(Command("b", "left")) + Line(Command("b", "right")));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.NextReply().value("type", ""), "answer");
  const std::vector<std::string> b = FramesOf(client, "b", 1);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].substr(0, 11), "EB 02 80 01") << "right, the newest move";
  EXPECT_TRUE(FramesOf(client, "b", 1, 400).empty()) << "the older moves stay off the line";
  client.Call({{"op", "stop"}, {"camera", "b"}});
}

TEST(ServeRules, CamerasTakeTurnsWhileOneToursWithZeroDwells) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  const json tour = client.Call(
      {{"op", "tour_start"}, {"camera", "a"}, {"entries", {"1:0x4E4E:0", "2:0x4E4E:0"}}});
  ASSERT_EQ(tour.value("type", ""), "answer") << tour;
  FramesOf(client, "a", 20);  // the tour fills its queue
  client.ForgetEvents();
  ASSERT_EQ(client.Call(Command("b", "up")).value("type", ""), "answer");
  // Frames written after the answer: b's comes within a turn or two, not
  // behind a's whole queue.
  int aFrames = 0;
  for (int i = 0; i < 20; ++i) {
    const json event = client.NextEvent("frame");
    ASSERT_FALSE(event.is_null());
    if (event["camera"] == "b") break;
    ++aFrames;
  }
  EXPECT_LE(aFrames, 2);
  client.Call({{"op", "stop"}, {"camera", "b"}});
  client.Call({{"op", "tour_stop"}, {"camera", "a"}});
}

TEST(ServeRules, AHeldMoveLivesWhileRefreshedAndStopsSoonAfter) {
  ServeBus bus;
  ServeClient& watcher = bus.Subscribed();
  ServeClient& jog = bus.Client();
  const json hold = {{"op", "hold"}, {"camera", "c"}, {"command", "left"}, {"hold_ms", 300}};
  const auto start = Clock::now();
  EXPECT_EQ(jog.Call(hold).value("result", -1), 0);
  // Refreshed every 100 ms for 800 ms: no stop meanwhile.
  while (MsSince(start) < 800) {
    SleepMs(100);
    EXPECT_TRUE(jog.Call(hold).value("refreshed", false));
  }
  const auto lastRefresh = Clock::now();
  const json expired = watcher.NextEvent("hold_expired", 5000);
  ASSERT_FALSE(expired.is_null());
  const long long after = MsSince(lastRefresh);
  // The server acts a frame time early, so that the stop is on the line
  // by the end of the hold; the answer to the last refresh came after the
  // server's clock started.
  EXPECT_GE(after, 200) << "the hold ran out early";
  EXPECT_LT(after, 2000) << "generous: a loaded machine";
  std::vector<std::string> frames;
  for (json event; !(event = watcher.NextEvent("frame", 500)).is_null();)
    if (event["camera"] == "c") frames.push_back(event["bytes"]);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().substr(0, 11), "EB 03 80 02") << "one move frame, not a repeat";
  EXPECT_EQ(frames.back(), "EB 03 80 00 00 00 83");
  EXPECT_EQ(frames.size(), 2u);
}

TEST(ServeRules, AClientKilledMidMoveHasItsMovesStoppedButNotItsTour) {
  ServeBus bus;
  ServeClient& watcher = bus.Subscribed();
  const std::string requests =
      Line(Command("a", "up")) + Line(Command("a", "12")) +
      Line({{"op", "tour_start"}, {"camera", "b"}, {"entries", {"1:0x4E4E:1", "2:0x4E4E:1"}}});
  const pid_t child = fork();
  if (child == 0) {
    ServeClient client("unix:" + bus.socket());
    client.Write(requests);
    for (;;) pause();
  }
  ASSERT_GT(child, 0);
  // Both groups move, then the client dies without a word.
  for (json state; !(state = watcher.NextEvent("state", 5000)).is_null();)
    if (state["camera"] == "a" && state["moving"].size() == 2) break;
  watcher.NextEvent("state", 1000);  // b's tour
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const json left = watcher.NextEvent("client", 5000);
  std::vector<std::string> stops;
  for (json event; !(event = watcher.NextEvent("frame", 600)).is_null();)
    if (event["camera"] == "a") stops.push_back(event["bytes"]);
  // The lens stop (the driver's own) and the pan-tilt stop (the server's).
  EXPECT_NE(std::find(stops.begin(), stops.end(), "EB 01 81 00 00 00 82"), stops.end());
  EXPECT_NE(std::find(stops.begin(), stops.end(), "EB 01 80 00 00 00 81"), stops.end());
  const json cameras = watcher.Call({{"op", "cameras"}});
  EXPECT_TRUE(cameras["cameras"][0]["moving"].empty());
  EXPECT_TRUE(cameras["cameras"][1]["touring"]) << "a tour outlives its client";
  watcher.Call({{"op", "tour_stop"}, {"camera", "b"}});
}

TEST(ServeRules, AManualCommandStopsTheTour) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  client.Call({{"op", "tour_start"}, {"camera", "a"}, {"entries", {"1:0x4E4E:0", "2:0x4E4E:0"}}});
  FramesOf(client, "a", 5);
  EXPECT_EQ(client.Call(Command("a", "down")).value("result", -1), 0);
  bool stopped = false;
  for (json state; !(state = client.NextEvent("state", 3000)).is_null();)
    if (state["why"] == "manual" && !state["touring"]) stopped = true;
  EXPECT_TRUE(stopped);
  client.ForgetEvents();
  // After the down frame, a's line carries nothing more of the tour.
  SleepMs(200);
  const json cameras = client.Call({{"op", "cameras"}});
  EXPECT_FALSE(cameras["cameras"][0]["touring"]);
  client.ForgetEvents();
  EXPECT_TRUE(FramesOf(client, "a", 1, 300).empty());
  client.Call({{"op", "stop"}, {"camera", "a"}});
}

// A camera from the configuration file: its home preset and tour at launch,
// the tour stopped by a manual command and back after the quiet time.
// The tour's return waits for the quiet time after a held move ends, not
// after the move began.
TEST(ServeRules, ATourDoesNotResumeInTheMiddleOfAHeldMove) {
  TempDir files;
  const std::string config = files.path() + "/serve.ini";
  std::ofstream(config) << "[camera hall]\nid = 9\naddress = 9\n"
                           "tour = 1:0x4E4E:1 2:0x4E4E:1\ntour_resume = 0.3\n";
  ServeBus bus({"--config", config});
  ServeClient& watcher = bus.Subscribed();
  ServeClient& jog = bus.Client();
  const json hold = {{"op", "hold"}, {"camera", "hall"}, {"command", "left"}, {"hold_ms", 300}};
  ASSERT_EQ(jog.Call(hold).value("result", -1), 0);
  // Held for four times the quiet time.
  for (const auto start = Clock::now(); MsSince(start) < 1200;) {
    SleepMs(100);
    jog.Call(hold);
  }
  bool expired = false;
  bool resumed = false;
  for (json event; !resumed && !(event = watcher.NextEvent("", 5000)).is_null();) {
    if (event["event"] == "hold_expired") expired = true;
    if (event["event"] == "state" && event["why"] == "resumed") {
      EXPECT_TRUE(expired) << "the tour came back while the move was held";
      resumed = true;
    }
  }
  EXPECT_TRUE(resumed);
  watcher.Call({{"op", "tour_stop"}, {"camera", "hall"}});
}

// A tour with zero dwells sends back to back: its worker waits for room,
// so the line takes every frame and nothing is dropped.
TEST(ServeRules, ATourWithZeroDwellsFollowsTheLinesPaceAndDropsNothing) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  ASSERT_EQ(client
                .Call({{"op", "tour_start"},
                       {"camera", "a"},
                       {"entries", {"1:0x4E4E:0", "2:0x4E4E:0", "3:0x4E4E:0"}}})
                .value("type", ""),
            "answer");
  EXPECT_GE(FramesOf(client, "a", 100, 10000).size(), 100u);
  EXPECT_TRUE(client.NextEvent("dropped", 700).is_null()) << "frames were dropped";
  client.Call({{"op", "tour_stop"}, {"camera", "a"}});
}

TEST(ServeRules, AConfiguredTourStartsAtLaunchAndResumesAfterTheQuietTime) {
  TempDir files;
  const std::string config = files.path() + "/serve.ini";
  std::ofstream(config) << "[camera hall]\n"
                           "id = 9\n"
                           "address = 9\n"
                           "home = 5\n"
                           "tour = 1:0x4E4E:1 2:0x4E4E:1\n"
                           "tour_resume = 0.5\n";
  ServeBus bus({"--config", config});
  ServeClient& client = bus.Subscribed();
  json cameras = client.Call({{"op", "cameras"}});
  ASSERT_EQ(cameras["cameras"].size(), 4u) << cameras;
  EXPECT_EQ(cameras["cameras"][0]["camera"], "hall");
  EXPECT_TRUE(cameras["cameras"][0]["touring"]);
  EXPECT_EQ(client.Call(Command("hall", "up")).value("result", -1), 0);
  // Code 16 is a manual command too (the stop operation would also end
  // the tour's return): the tour waits for the quiet time, then comes back.
  EXPECT_EQ(client.Call(Command("hall", "stop")).value("result", -1), 0);
  bool resumed = false;
  for (json state; !resumed && !(state = client.NextEvent("state", 5000)).is_null();)
    resumed = state["camera"] == "hall" && state["why"] == "resumed" && state["touring"];
  EXPECT_TRUE(resumed);
  client.Call({{"op", "tour_stop"}, {"camera", "hall"}});
  const std::string head = bus.HeadOut();
  EXPECT_NE(head.find("\"last_frame\":\"EB 09 82 05 00 00 90\""), std::string::npos)
      << "the home preset at launch";
}

// The driver's own stop would reach the lens, the last group, only.
TEST(ServeRules, TheStopCommandStopsEveryGroupAsTheStopOperationDoes) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  for (const char* move : {"right", "zoom-in"}) {
    ASSERT_EQ(client.Call(Command("a", move)).value("result", -1), 0);
    ASSERT_EQ(FramesOf(client, "a", 1).size(), 1u) << move;
  }
  ASSERT_EQ(client.Call(Command("a", "stop")).value("result", -1), 0);
  const std::vector<std::string> stops = FramesOf(client, "a", 3);
  for (const char* want : {"EB 01 80 00 00 00 81", "EB 01 81 00 00 00 82"})
    EXPECT_NE(std::find(stops.begin(), stops.end(), want), stops.end()) << want;
  EXPECT_TRUE(client.Call({{"op", "cameras"}})["cameras"][0]["moving"].empty());
}

// A stop of chosen groups writes their stops alone: the pan goes on on the
// head, its hold and the tour too; only every group named stops the tour.
TEST(ServeRules, AStopOfChosenGroupsWritesTheirStopsAloneAndLeavesTheRestMoving) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  for (const char* move : {"left", "zoom-in"}) {
    ASSERT_EQ(client.Call(Command("a", move)).value("result", -1), 0);
    ASSERT_EQ(FramesOf(client, "a", 1).size(), 1u) << move;
  }
  const json lens = client.Call({{"op", "stop"}, {"camera", "a"}, {"groups", {"lens"}}});
  EXPECT_EQ(lens["stopped"], json::array({"lens"})) << lens;
  const std::vector<std::string> frames = FramesOf(client, "a", 2, 600);
  EXPECT_EQ(frames, std::vector<std::string>{StopOf(1, 0x81)}) << "the lens's stop, nothing else";
  EXPECT_EQ(client.Call({{"op", "cameras"}})["cameras"][0]["moving"], json::array({"move"}));
  // The head's last record: the lens stopped, the pan still moving.
  HeadFrame last;
  for (const auto start = Clock::now(); MsSince(start) < 3000 && last.bytes != StopOf(1, 0x81);
       SleepMs(50))
    for (const HeadFrame& frame : HeadFrames(bus.HeadOut()))
      if (frame.address == 1) last = frame;
  EXPECT_EQ(last.bytes, StopOf(1, 0x81));
  EXPECT_TRUE(last.moving) << "the pan goes on";
  // Named in any order and more than once, the groups' stops go out in the
  // table's order; all three are a whole stop, the tour's included.
  client.Call({{"op", "tour_start"}, {"camera", "b"}, {"entries", {"1:0x4E4E:5", "2:0x4E4E:5"}}});
  client.ForgetEvents();
  const json some =
      client.Call({{"op", "stop"}, {"camera", "b"}, {"groups", {"0x8E", "move", "0x8E"}}});
  EXPECT_EQ(some["stopped"], json::array({"move", "0x8E"})) << some;
  EXPECT_TRUE(client.Call({{"op", "cameras"}})["cameras"][1]["touring"]) << "a tour goes on";
  const json all =
      client.Call({{"op", "stop"}, {"camera", "b"}, {"groups", {"lens", "0x8E", "move"}}});
  EXPECT_EQ(all["stopped"], json::array({"move", "lens", "0x8E"})) << all;
  EXPECT_FALSE(client.Call({{"op", "cameras"}})["cameras"][1]["touring"]);
  client.Call({{"op", "stop"}, {"camera", "a"}});
}

// A frame on an idle line goes out at once, and the frames after it still
// keep a frame time apart (7 bytes of 10 bits at 9600 bit/s), whichever
// thread writes them.
TEST(ServeRules, FramesKeepAFrameTimeApartAfterAnIdleLine) {
  ServeBus bus;
  ServeClient& watcher = bus.Subscribed();
  ServeClient& client = bus.Client();
  const double frameTime = 7 * 10 / 9600.0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    SleepMs(50);  // the line is idle
    client.Write(Line(Command("a", "recall:1")) + Line(Command("b", "recall:2")) +
                 Line(Command("c", "recall:3")));
    std::vector<double> times;
    while (times.size() < 3) {
      const json event = watcher.NextEvent("frame", 5000);
      if (event.is_null()) break;
      times.push_back(event["time"].get<double>());
    }
    ASSERT_EQ(times.size(), 3u);
    // Unpaced, the three go out microseconds apart. Paced, a gap is a frame
    // time, less what a late wake-up of the writer took from it: the slots
    // keep an absolute schedule, so the frame after a late one catches up.
    for (size_t i = 1; i < times.size(); ++i)
      EXPECT_GE(times[i] - times[i - 1], frameTime / 2) << "frames " << i - 1 << " and " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.NextReply().value("result", -1), 0);
  }
}

TEST(ServeRules, TwoClientsOnOneCameraTheLastCommandWinsAndBothSeeEveryFrame) {
  ServeBus bus;
  ServeClient& first = bus.Subscribed();
  ServeClient& second = bus.Subscribed();
  first.Call(Command("a", "up"));
  // On the line before the down, or the down would replace it in the queue.
  ASSERT_EQ(FramesOf(second, "a", 1).size(), 1u);
  second.Call(Command("a", "down"));
  ASSERT_EQ(FramesOf(second, "a", 1).size(), 1u);
  const std::vector<std::string> frames = FramesOf(first, "a", 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].substr(0, 11), "EB 01 80 04");
  EXPECT_EQ(frames[1].substr(0, 11), "EB 01 80 08");
  // The down belongs to the second client: the first leaving stops nothing.
  first.Close();
  SleepMs(300);
  EXPECT_EQ(second.Call({{"op", "cameras"}})["cameras"][0]["moving"].size(), 1u);
  second.Call({{"op", "stop"}, {"camera", "a"}});
}

// A move's own speed goes into its frame alone: the camera's speed word
// (info, the next plain move) and ini/PTZ.ini stay as the speed operation
// left them; a held move is renewed only at the same word; a client's own
// move stops when it leaves, as any of its moves.
TEST(ServeRules, AMoveAtItsOwnSpeedLeavesTheCamerasSpeedWordAndItsFile) {
  ServeBus bus;
  std::filesystem::create_directory(bus.dir() + "/ini");
  ServeClient& watcher = bus.Subscribed();
  ServeClient& panel = bus.Client();
  const json kept = panel.Call({{"op", "speed"}, {"camera", "a"}, {"speed", 0x1111}});
  ASSERT_TRUE(kept.value("saved", false)) << kept;
  const std::string file = FileText(bus.dir() + "/ini/PTZ.ini");
  ASSERT_NE(file.find("1=4369"), std::string::npos) << file;
  // Each move on the line before the next, which would replace it queued.
  const auto frameOf = [&](const std::string& camera, const json& request) {
    const json answer = panel.Call(request);
    EXPECT_EQ(answer.value("result", -1), 0) << answer;
    const std::vector<std::string> frames = FramesOf(watcher, camera, 1);
    return frames.empty() ? std::string() : frames[0];
  };
  json hold = {
      {"op", "hold"}, {"camera", "a"}, {"command", "up"}, {"hold_ms", 5000}, {"speed", 0x6432}};
  EXPECT_EQ(frameOf("a", hold), "EB 01 80 04 1F 3F E3");
  EXPECT_TRUE(panel.Call(hold).value("refreshed", false)) << "the same move at the same word";
  hold["speed"] = 0x0A14;
  EXPECT_EQ(frameOf("a", hold), "EB 01 80 04 0C 06 97") << "another word is another frame";
  // A command's move at its own word runs until stopped.
  EXPECT_EQ(
      frameOf("b", {{"op", "command"}, {"camera", "b"}, {"command", "left"}, {"speed", 0x3232}}),
      "EB 02 80 02 1F 1F C2");
  // The camera's word stands, for info, for the file and for a plain move.
  EXPECT_EQ(panel.Call({{"op", "info"}, {"camera", "a"}}).value("speed", -1), 0x1111);
  EXPECT_EQ(FileText(bus.dir() + "/ini/PTZ.ini"), file);
  EXPECT_EQ(frameOf("a", Command("a", "down")), "EB 01 80 08 0A 0A 9D");

  panel.Close();
  std::set<std::string> stopped;
  for (json event; stopped.size() < 2 && !(event = watcher.NextEvent("state", 5000)).is_null();)
    if (event.value("why", "") == "client_left") stopped.insert(event["camera"]);
  EXPECT_EQ(stopped, (std::set<std::string>{"a", "b"})) << "every move of the client gone";
}

// A command string's timed moves are ended by the server, in order, the
// client gone or not; what stops a camera ends what is left of the string.
TEST(ServeTimed, TimedMovesEndOnTimeInOrderEvenWithTheClientGone) {
  ServeBus bus;
  ServeClient& watcher = bus.Subscribed();
  ServeClient& gone = bus.Client();
  json sequence = Command("a", "right@300ms up@200ms");
  sequence["detach"] = true;
  EXPECT_EQ(gone.Call(sequence).value("code", -1), 4);
  gone.Close();
  ExpectFrames(FrameEventsOf(watcher, "a", 5, 2000), {{"EB 01 80 01"},
                                                      {"EB 01 80 00 00 00 81", 0.25},
                                                      {"EB 01 80 04"},
                                                      {"EB 01 80 00 00 00 81", 0.15}});
  // A client that stays has its timed move ended the same way.
  EXPECT_EQ(watcher.Call(Command("b", "zoom-in@300ms")).value("result", -1), 0);
  ExpectFrames(FrameEventsOf(watcher, "b", 3, 2000),
               {{"EB 02 81 "}, {"EB 02 81 00 00 00 83", 0.25}});
  EXPECT_TRUE(watcher.Call({{"op", "cameras"}})["cameras"][1]["moving"].empty());
}

TEST(ServeTimed, WhatStopsACameraEndsTheRestOfItsCommandString) {
  const struct {
    const char* name;
    json then;
    std::vector<WantFrame> frames;
  } cases[] = {
      {"the stop operation",
       {{"op", "stop"}, {"camera", "a"}},
       {{"EB 01 80 01"},
        {"EB 01 80 00 00 00 81"},
        {"EB 01 81 00 00 00 82"},
        {"EB 01 8E 00 00 00 8F"}}},
      // The down takes the group: the right's time then stops nothing.
      {"a command on the same group", Command("a", "down"), {{"EB 01 80 01"}, {"EB 01 80 08"}}},
      {"a held move",
       {{"op", "hold"}, {"camera", "a"}, {"command", "left"}, {"hold_ms", 20}},
       {{"EB 01 80 01"}, {"EB 01 80 02"}, {"EB 01 80 00 00 00 81"}}},
  };
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.ForgetEvents();
    ASSERT_EQ(client.Call(Command("a", "right@300ms up@200ms")).value("type", ""), "answer");
    // On the line first, or what follows would take its place in the queue.
    std::vector<json> frames = FrameEventsOf(client, "a", 1);
    ASSERT_EQ(client.Call(c.then).value("type", ""), "answer");
    for (const json& more : FrameEventsOf(client, "a", static_cast<int>(c.frames.size()), 1200))
      frames.push_back(more);
    ExpectFrames(frames, c.frames);
  }
}

TEST(ServeTimed, ACommandStringThatCannotRunWholeRunsNothing) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  for (const char* words : {"right@300ms jump", "right@300ms stop@1s", "up recall:1@2s"}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(client.Call(Command("a", words)).value("error", ""), "bad_command");
  }
  EXPECT_TRUE(FramesOf(client, "a", 1, 400).empty()) << "nothing of them on the line";
}

// `count` arrays, one in another.
std::string Nested(int count) { return std::string(count, '[') + std::string(count, ']'); }

std::string Repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The preset book: the configured home, a client's named and unnamed
// stores, a forget; every answer checked against docs/serve.md.
TEST(ServePresets, TheBookListsWhatClientsStoredAndTheConfigurationNames) {
  TempDir config;
  const std::string file = config.path() + "/serve.ini";
  std::ofstream(file) << "[camera d]\nid = 4\naddress = 4\nhome = 7\n";
  ServeBus bus({"--config", file});
  ServeClient& client = bus.Client();
  auto presets = [&] { return client.Call({{"op", "presets"}, {"camera", "d"}})["presets"]; };
  EXPECT_EQ(presets(), json::parse(R"([{"preset":7}])"));
  json store = Command("d", "store:0");
  store["name"] = "Gate";
  EXPECT_EQ(client.Call(store).value("type", ""), "answer");
  EXPECT_EQ(client.Call(Command("d", "26:3")).value("type", ""), "answer");
  EXPECT_EQ(presets(), json::parse(R"([{"preset":0,"name":"Gate"},{"preset":3},{"preset":7}])"));
  EXPECT_EQ(client.Call(Command("d", "forget:0")).value("type", ""), "answer");
  EXPECT_EQ(presets(), json::parse(R"([{"preset":3},{"preset":7}])"));
  // A name goes with a store only, and has a length.
  json misplaced = Command("d", "recall:3");
  misplaced["name"] = "x";
  EXPECT_EQ(client.Call(misplaced).value("error", ""), "bad_request");
  json tooLong = Command("d", "store:5");
  tooLong["name"] = std::string(65, 'n');
  EXPECT_EQ(client.Call(tooLong).value("error", ""), "bad_request");
  EXPECT_EQ(presets().size(), 2u);
  // Kept in the working folder, without what only the configuration says.
  std::ifstream kept(bus.dir() + "/presets.json");
  const json book = json::parse(kept, nullptr, false);
  EXPECT_EQ(book["cameras"]["d"]["presets"], json::parse(R"({"3":""})")) << book.dump();
}

// ONVIF Stop writes the stop of every group it names, though the server
// believes the camera still: a head left moving by something else stops.
TEST(ServeOnvif, StopWritesEveryGroupAskedWhateverTheServerBelieves) {
  ServeBus bus({"--onvif", "127.0.0.1:0", "--no-discovery"});
  ServeClient& watcher = bus.Subscribed();
  std::smatch port;
  ASSERT_TRUE(bus.server().WaitForOutput("(port ", 10000, true));
  const std::string log = bus.server().err();
  ASSERT_TRUE(std::regex_search(log, port, std::regex("\\(port ([0-9]+)\\)"))) << log;
  const std::string answer = Soap(std::stoi(port[1]),
                                  "<Stop xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\">"
                                  "<ProfileToken>profile-b</ProfileToken></Stop>");
  EXPECT_NE(answer.find("StopResponse"), std::string::npos) << answer;
  std::vector<std::string> frames = FramesOf(watcher, "b", 3);
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<std::string>{"EB 02 80 00 00 00 82", "EB 02 81 00 00 00 83",
                                              "EB 02 8E 00 00 00 90"}));
}

// The device's serial number and the preset book are the server's state:
// a second run in the same working folder finds both as the first left
// them.
TEST(ServeState, TheSerialNumberAndThePresetBookOutliveARestart) {
  TempDir dir;
  const std::string line = dir.path() + "/line";
  ToolProcess head({"--json", "camera", "--pty", "--link", line, "--for", "120"});
  ASSERT_TRUE(head.WaitForOutput("\"type\":\"camera\"", 10000));
  std::vector<std::string> serials;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ToolProcess serve({"serve", "--port", line, "--socket", dir.path() + "/serve.sock", "--camera",
                       "a=1:1", "--onvif", "127.0.0.1:0", "--no-discovery"},
                      -1, dir.path());
    ASSERT_TRUE(serve.WaitForOutput("serving 1 camera", 10000, true)) << serve.err();
    std::smatch port;
    const std::string log = serve.err();
    ASSERT_TRUE(std::regex_search(log, port, std::regex("\\(port ([0-9]+)\\)"))) << log;
    const std::string info = Soap(std::stoi(port[1]),
                                  "<GetDeviceInformation xmlns="
                                  "\"http://www.onvif.org/ver10/device/wsdl\"/>");
    std::smatch serial;
    ASSERT_TRUE(std::regex_search(
        info, serial, std::regex("<tds:SerialNumber>(TX-[0-9A-F]{16})</tds:SerialNumber>")))
        << info;
    serials.push_back(serial[1]);
    ServeClient client("unix:" + dir.path() + "/serve.sock");
    if (run == 0) {
      json store = Command("a", "store:4");
      store["name"] = "Gate";
      EXPECT_EQ(client.Call(store).value("type", ""), "answer");
    } else {
      EXPECT_EQ(client.Call({{"op", "presets"}, {"camera", "a"}})["presets"],
                json::parse(R"([{"preset":4,"name":"Gate"}])"));
    }
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(10000).status, 0);
  }
  EXPECT_EQ(serials[0], serials[1]);
}

TEST(ServeProtocol, BadInputGetsAnErrorAndTheConnectionStaysUsable) {
  ServeBus bus;
  ServeClient& client = bus.Client();
  const struct {
    const char* name;
    std::string line;
    const char* error;
    const char* says = "";  // in the message: the bound, the key
  } cases[] = {
      {"not JSON", "{bad\n", "bad_json"},
      {"not an object", "[1,2]\n", "bad_json"},
      {"no op", "{\"id\":1}\n", "bad_request"},
      {"unknown op", "{\"id\":2,\"op\":\"fly\"}\n", "unknown_op"},
      {"unknown camera", Line({{"id", 3}, {"op", "command"}, {"camera", "zz"}, {"command", "up"}}),
       "unknown_camera"},
      {"no camera", Line({{"id", 4}, {"op", "stop"}}), "bad_request", "needs \"camera\""},
      {"a key the operation does not take", Line({{"op", "stop"}, {"camera", "a"}, {"speed", 1}}),
       "bad_request", "\"stop\" takes no key \"speed\""},
      {"a held move without its move", Line({{"op", "hold"}, {"camera", "a"}}), "bad_request",
       "needs \"command\""},
      {"speed without its word", Line({{"op", "speed"}, {"camera", "a"}}), "bad_request",
       "needs \"speed\""},
      {"bad command word", Line(Command("a", "jump")), "bad_command"},
      {"no command word", Line(Command("a", " ")), "bad_command"},
      {"a command string over 64 commands", Line(Command("a", Repeated("up ", 65))), "bad_command"},
      {"a held timed move", Line({{"op", "hold"}, {"camera", "a"}, {"command", "up@300ms"}}),
       "bad_command", "without @TIME"},
      {"a held sequence", Line({{"op", "hold"}, {"camera", "a"}, {"command", "up left"}}),
       "bad_command", "one move"},
      {"a held stop", Line({{"op", "hold"}, {"camera", "a"}, {"command", "stop"}}), "bad_request"},
      {"speed out of range", Line({{"op", "speed"}, {"camera", "a"}, {"speed", 70000}}),
       "bad_request"},
      {"bad tour entry", Line({{"op", "tour_start"}, {"camera", "a"}, {"entries", {"3:1"}}}),
       "bad_command"},
      {"a line over 64 KiB", std::string(70000, 'x') + "\n", "line_too_long"},
      {"a long line cut in the middle of a request",
       std::string(66000, ' ') + "{\"op\":\"cameras\"}\n", "line_too_long"},
      // Refused before the value is built: built, it would overflow the
      // stack when copied back into the answer.
      {"an id of 30000 nested arrays", "{\"op\":\"cameras\",\"id\":" + Nested(30000) + "}\n",
       "bad_request", "at most 16 levels"},
      {"a request 17 levels deep", "{\"op\":\"cameras\",\"x\":" + Nested(16) + "}\n", "bad_request",
       "at most 16 levels"},
      {"an id 9 levels deep", "{\"op\":\"cameras\",\"id\":" + Nested(9) + "}\n", "bad_request",
       "8 levels deep"},
      {"an id over 1024 bytes", Line({{"op", "cameras"}, {"id", std::string(1023, 'i')}}),
       "bad_request", "1024 bytes"},
      {"detach not a boolean",
       Line({{"op", "command"}, {"camera", "a"}, {"command", "up"}, {"detach", "yes"}}),
       "bad_request", "\"detach\" is true or false"},
      {"a number too large for JSON", "{\"op\":\"speed\",\"camera\":\"a\",\"speed\":1e400}\n",
       "bad_request", "\"speed\" is out of range"},
      {"hold_ms a string",
       Line({{"op", "hold"}, {"camera", "a"}, {"command", "up"}, {"hold_ms", "300"}}),
       "bad_request", "20 to 60000"},
      {"a move's speed out of range",
       Line({{"op", "hold"}, {"camera", "a"}, {"command", "up"}, {"speed", 65536}}), "bad_request",
       "0 to 65535"},
      {"a move's speed a string",
       Line({{"op", "hold"}, {"camera", "a"}, {"command", "up"}, {"speed", "fast"}}), "bad_request",
       "\"speed\" is an integer"},
      {"a speed on a command string",
       Line({{"op", "command"}, {"camera", "a"}, {"command", "up left"}, {"speed", 100}}),
       "bad_request", "one move or lens word"},
      {"a speed on what does not move",
       Line({{"op", "command"}, {"camera", "a"}, {"command", "recall:3"}, {"speed", 100}}),
       "bad_request", "one move or lens word"},
      {"a held timed move at a speed",
       Line({{"op", "hold"}, {"camera", "a"}, {"command", "up@300ms"}, {"speed", 100}}),
       "bad_command", "without @TIME"},
      {"clients with a key", Line({{"op", "clients"}, {"camera", "a"}}), "bad_request",
       "\"clients\" takes no key \"camera\""},
      {"stop groups not a list", Line({{"op", "stop"}, {"camera", "a"}, {"groups", "lens"}}),
       "bad_request", "\"groups\" is a list of one or more of 'move', 'lens', '0x8E'"},
      {"stop groups empty", Line({{"op", "stop"}, {"camera", "a"}, {"groups", json::array()}}),
       "bad_request", "one or more"},
      {"stop of an unknown group",
       Line({{"op", "stop"}, {"camera", "a"}, {"groups", {"lens", "zoom"}}}), "bad_request",
       "no group 'zoom'"},
      {"stop of a group that moves nothing",
       Line({{"op", "stop"}, {"camera", "a"}, {"groups", {"preset"}}}), "bad_request",
       "no group 'preset'"},
      {"stop groups not names", Line({{"op", "stop"}, {"camera", "a"}, {"groups", {128}}}),
       "bad_request", "no group 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.Write(c.line);
    const json reply = client.NextReply();
    EXPECT_EQ(reply.value("type", ""), "error") << reply;
    EXPECT_EQ(reply.value("error", ""), c.error) << reply;
    const std::string message = reply.value("message", "");
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << "the library's words";
    EXPECT_EQ(client.Call({{"op", "cameras"}, {"id", "after"}}).value("id", ""), "after");
  }
  // The id comes back whatever its JSON type, up to its bounds.
  EXPECT_EQ(client.Call({{"op", "cameras"}, {"id", {{"n", 1}}}})["id"]["n"], 1);
  client.Write("{\"op\":\"cameras\",\"id\":" + Nested(8) + "}\n");
  EXPECT_EQ(client.NextReply().value("type", ""), "answer");
  EXPECT_EQ(client.Call({{"op", "cameras"}, {"id", std::string(1022, 'i')}}).value("type", ""),
            "answer");
  // A camera by its identifier.
  const json info = client.Call({{"op", "info"}, {"camera", "2"}});
  EXPECT_EQ(info.value("camera", ""), "b") << info;
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The sanitizers keep freed memory for themselves: there the bounds are
// not measured, only what the clients see.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// Peers that send without reading or never read their events: the server
// stays within its bound for each (every byte it holds for a client, 1 MiB
// at most) and gives the memory back when they leave.
TEST(ServeProtocol, PeersThatFloodOrNeverReadStayWithinTheirBound) {
  TempDir dir;
  const std::string tokenFile = dir.path() + "/token";
  std::ofstream(tokenFile) << "s3cret\n";
  ServeBus bus({"--listen", "127.0.0.1:0", "--token-file", tokenFile});
  const std::string port = TcpPort(bus.server());
  ASSERT_FALSE(port.empty());
  const pid_t server = bus.server().pid();
  const std::string unix = "unix:" + bus.socket();
  const int subscribers = 40;
  const struct {
    const char* name;
    long boundMiB;  // the server's growth at the worst moment
    std::function<void(const std::function<void()>& worst)> run;
  } cases[] = {
      {"unauthenticated lines pipelined over TCP", 8,
       [&](const std::function<void()>& worst) {
         ServeClient peer("tcp:" + port);
         const ServeClient::Flooded flooded = peer.Flood("{}\n", 2000, 20000);
         worst();
         EXPECT_TRUE(flooded.failed) << "still open after " << flooded.bytes << " bytes";
         int refusals = 0;
         for (json reply; !(reply = peer.NextReply(1000)).is_null(); ++refusals)
           EXPECT_EQ(reply.value("error", ""), "unauthorized") << reply;
         EXPECT_LE(refusals, 3) << "closed only after many guesses";
       }},
      {"lines pipelined on the Unix socket, answers never read", 8,
       [&](const std::function<void()>& worst) {
         ServeClient peer(unix);
         const std::string line = "{\"id\":7}\n";
         const ServeClient::Flooded flooded = peer.Flood(line, 1000, 20000);
         worst();
         EXPECT_FALSE(flooded.failed);
         EXPECT_LT(flooded.bytes, 16u << 20) << "the server read on for a client reading nothing";
         // Once the client reads, every whole line has its answer.
         const size_t lines = flooded.bytes / line.size();
         size_t answered = 0;
         while (answered < lines) {
           const json reply = peer.NextReply(5000);
           if (reply.is_null() || reply.value("error", "") != "bad_request") break;
           ++answered;
         }
         EXPECT_EQ(answered, lines);
         // The cut last line, ended, is one bad request more.
         if (flooded.bytes % line.size() != 0) {
           peer.Write("\n");
           EXPECT_EQ(peer.NextReply().value("type", ""), "error");
         }
         EXPECT_EQ(peer.Call({{"op", "cameras"}}).value("type", ""), "answer");
       }},
      {"subscribers that never read", subscribers + 8,
       [&](const std::function<void()>& worst) {
         std::vector<std::unique_ptr<ServeClient>> idle;
         for (int i = 0; i < subscribers; ++i) {
           idle.push_back(std::make_unique<ServeClient>(unix));
           ASSERT_EQ(idle.back()->Call({{"op", "subscribe"}}).value("type", ""), "answer");
         }
         // Each command's state event goes to every subscriber: about
         // 3 MB each, three times what a client may hold.
         ServeClient busy(unix);
         for (int round = 0; round < 40; ++round) {
           std::string batch;
           for (int i = 0; i < 500; ++i)
             batch += Line(Command("a", "recall:" + std::to_string(i % 200)));
           busy.Write(batch);
           for (int i = 0; i < 500; ++i) ASSERT_FALSE(busy.NextReply().is_null());
         }
         worst();
         // One catches up: it is told how many events it missed, and
         // gets the events that come after.
         ServeClient& late = *idle.front();
         json lagged;
         for (json event; !(event = late.NextEvent("", 10000)).is_null();) {
           if (event.value("event", "") == "lagged") {
             lagged = event;
             break;
           }
         }
         ASSERT_TRUE(lagged.is_object()) << "no lagged event";
         EXPECT_GT(lagged.value("skipped", 0), 0) << lagged;
         busy.Call(Command("b", "recall:1"));
         bool seen = false;
         for (json state; !seen && !(state = late.NextEvent("state", 5000)).is_null();)
           seen = state.value("camera", "") == "b";
         EXPECT_TRUE(seen);
         for (const auto& client : idle)
           for (const std::string& record : client->lines())
             for (const std::string& problem : CheckServeRecord(record)) ADD_FAILURE() << problem;
       }},
  };
  const long start = ResidentKiB(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = ResidentKiB(server);
    long growth = 0;
    c.run([&] { growth = ResidentKiB(server) - before; });
    std::printf("%s: the server grew %ld KiB\n", c.name, growth);
    if (kMemoryMeasured) {
      EXPECT_LE(growth, c.boundMiB * 1024) << "KiB";
    }
    EXPECT_EQ(bus.Client().Call({{"op", "cameras"}}).value("type", ""), "answer");
  }
  // Their memory goes back to the system once they are gone.
  SleepMs(2000);
  const long end = ResidentKiB(server);
  if (kMemoryMeasured) {
    EXPECT_LE(end - start, 8 * 1024) << "KiB still held";
  }
}

TEST(ServeSignals, SigtermStopsEverythingAndGivesTheLineBack) {
  ServeBus bus;
  ServeClient& client = bus.Client();
  client.Call(Command("a", "up"));
  client.Call(Command("a", "13"));
  client.Call({{"op", "hold"}, {"camera", "b"}, {"command", "left"}, {"hold_ms", 60000}});
  client.Call({{"op", "tour_start"}, {"camera", "c"}, {"entries", {"1:0x4E4E:0", "2:0x4E4E:0"}}});
  SleepMs(300);
  bus.server().Signal(SIGTERM);
  const ToolResult result = bus.server().Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(bus.socket())) << "the socket is removed";
  const std::vector<HeadFrame> frames = HeadFrames(bus.StopHead());
  // Each head's last frame leaves it still.
  for (int address : {1, 2}) {
    SCOPED_TRACE(address);
    HeadFrame last{0, "", true};
    for (const HeadFrame& frame : frames)
      if (frame.address == address) last = frame;
    EXPECT_FALSE(last.moving) << last.bytes;
  }
  // Nothing of c's tour after the end.
  EXPECT_NE(result.err.find("tour stopped"), std::string::npos) << result.err;
}

// 150 cameras: their stops at the end need more line time than the server
// waits for them. It still ends, and the moving camera's stop is among
// those sent. The head plays only that camera; a thread reads what it
// prints, which is more than a pipe holds.
TEST(ServeSignals, SigtermEndsWhenTheStopsOutlastTheDrain) {
  TempDir dir;
  const std::string line = dir.path() + "/line", socket = dir.path() + "/serve.sock";
  ToolProcess head(
      {"--json", "camera", "--pty", "--link", line, "--for", "120", "--address", "150"});
  ASSERT_TRUE(head.WaitForOutput("\"type\":\"camera\"", 10000));
  std::thread reader([&head] { head.WaitForOutput("\"type\":\"summary\"", 120000); });
  std::vector<std::string> args{"serve", "--port", line, "--socket", socket};
  for (int n = 1; n <= 150; ++n)
    args.insert(args.end(), {"--camera", "x" + std::to_string(n) + "=" + std::to_string(n) + ":" +
                                             std::to_string(n)});
  ToolProcess server(args, -1, dir.path());
  EXPECT_TRUE(server.WaitForOutput("cameras on ", 30000, true)) << server.err();
  ServeClient client("unix:" + socket);
  EXPECT_EQ(client.Call(Command("x150", "up")).value("type", ""), "answer");
  SleepMs(100);
  server.Signal(SIGTERM);
  const ToolResult result = server.Wait(30000);
  EXPECT_EQ(result.status, 0) << "hung on the frames left queued\n" << result.err;
  SleepMs(150);
  head.Signal(SIGINT);
  reader.join();
  const std::vector<HeadFrame> frames = HeadFrames(head.Wait(10000).out);
  ASSERT_GE(frames.size(), 4u) << "three launch stops and the move";
  EXPECT_TRUE(frames[3].moving) << "the move: " << frames[3].bytes;
  EXPECT_FALSE(frames.back().moving) << frames.back().bytes;
}

// On a line that is back, every group of every camera is stopped, and each
// camera's home is recalled after its own stops (the others' may go on).
TEST(ServeLine, TheHomeIsRecalledAfterTheStopsWhenTheLineIsBack) {
  TempDir files;
  const std::string config = files.path() + "/serve.ini";
  std::ofstream(config) << "[camera hall]\nid = 9\naddress = 9\nhome = 5\n";
  ServeBus bus({"--config", config});
  ServeClient& client = bus.Subscribed();
  bus.StopHead();
  ASSERT_FALSE(client.NextEvent("line", 5000).is_null());
  bus.StartHead();
  ASSERT_FALSE(client.NextEvent("line", 15000).is_null());
  const std::string home = "EB 09 82 05 00 00 90";
  // Four cameras (hall, a, b, c), three groups each, and the home.
  std::vector<HeadFrame> frames;
  for (const auto start = Clock::now(); MsSince(start) < 5000 && frames.size() < 13; SleepMs(50))
    frames = HeadFrames(bus.HeadOut());
  ASSERT_EQ(frames.size(), 13u) << bus.HeadOut();
  std::vector<std::string> hall;
  for (const HeadFrame& frame : frames) {
    if (frame.address == 9) {
      hall.push_back(frame.bytes);
    } else {
      EXPECT_NE(frame.bytes.find(" 00 00 00 "), std::string::npos) << frame.bytes;
    }
  }
  EXPECT_EQ(hall,
            (std::vector<std::string>{StopOf(9, 0x80), StopOf(9, 0x81), StopOf(9, 0x8E), home}));
}

TEST(ServeLine, ALostLineIsReportedCommandsFailAndTheLineComesBack) {
  ServeBus bus;
  ServeClient& client = bus.Subscribed();
  ASSERT_EQ(client.Call(Command("a", "recall:1")).value("type", ""), "answer");
  bus.StopHead();
  const json lost = client.NextEvent("line", 5000);
  ASSERT_FALSE(lost.is_null());
  EXPECT_FALSE(lost["up"]);
  const json refused = client.Call(Command("a", "recall:2"));
  EXPECT_EQ(refused.value("error", ""), "line_lost") << refused;
  bus.StartHead();
  const json back = client.NextEvent("line", 15000);
  ASSERT_FALSE(back.is_null());
  EXPECT_TRUE(back["up"]);
  client.ForgetEvents();
  const std::string recall = "EB 01 82 03 00 00 86";
  EXPECT_EQ(client.Call(Command("a", "recall:3")).value("result", -1), 0);
  // Behind those of a's own stops still to go out.
  const std::vector<std::string> frames = FramesOf(client, "a", 4, 3000);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), recall);
  for (size_t i = 0; i + 1 < frames.size(); ++i)
    EXPECT_NE(frames[i].find(" 00 00 00 "), std::string::npos) << frames[i];
  // The new head got them all, a's stops before the recall.
  const std::vector<HeadFrame> head = HeadFrames(bus.StopHead());
  std::vector<std::string> mine;
  for (const HeadFrame& frame : head)
    if (frame.address == 1) mine.push_back(frame.bytes);
  EXPECT_EQ(mine,
            (std::vector<std::string>{StopOf(1, 0x80), StopOf(1, 0x81), StopOf(1, 0x8E), recall}));
}

// The server's camera by name, through the subcommands' --server.
TEST(ServeFromSubcommands, SendTourAndInfoGoThroughTheServer) {
  ServeBus bus;
  ServeClient& watcher = bus.Subscribed();
  const ToolResult send =
      // The gap: a stop queued with the move still waiting would drop it.
      RunTool({"--json", "send", "--server", bus.socket(), "--camera", "b", "--gap", "100", "up",
               "stop"});
  EXPECT_EQ(send.status, 0) << send.err;
  EXPECT_NE(send.out.find("\"bytes\":\"EB 02 80 04 31 31 E8\""), std::string::npos) << send.out;
  EXPECT_NE(send.out.find("\"bytes\":\"EB 02 80 00 00 00 82\""), std::string::npos) << send.out;
  EXPECT_EQ(FramesOf(watcher, "b", 2).size(), 2u);
  // A move sent alone outlives the send, as on a line of its own.
  EXPECT_EQ(RunTool({"send", "--server", bus.socket(), "--camera", "3", "left"}).status, 0);
  SleepMs(300);
  EXPECT_EQ(watcher.Call({{"op", "cameras"}})["cameras"][2]["moving"].size(), 1u);
  // The tour runs on the server and is stopped on the way out.
  const ToolResult tour = RunTool({"tour", "--server", bus.socket(), "--camera", "a", "--for",
                                   "0.5", "1:0x4E4E:0", "2:0x4E4E:0"});
  EXPECT_EQ(tour.status, 0) << tour.err;
  EXPECT_NE(tour.out.find("preset 2"), std::string::npos) << tour.out;
  EXPECT_FALSE(watcher.Call({{"op", "cameras"}})["cameras"][0]["touring"]);
  const ToolResult info = RunTool({"info", "--server", bus.socket(), "--camera", "b"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("camera       b (identifier 2)"), std::string::npos) << info.out;
  const ToolResult module = RunTool({"--json", "info", "--server", bus.socket()});
  EXPECT_EQ(module.status, 0) << module.err;
  EXPECT_NE(module.out.find("\"type\":\"info\""), std::string::npos) << module.out;
  EXPECT_EQ(module.out.find("speed_word"), std::string::npos) << module.out;
  // What --server refuses.
  const ToolResult both =
      RunTool({"send", "--server", bus.socket(), "--port", bus.dir() + "/line", "up"});
  EXPECT_EQ(both.status, 2) << both.err;
  const ToolResult unknown = RunTool({"send", "--server", bus.socket(), "--camera", "zz", "up"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no camera 'zz'"), std::string::npos) << unknown.err;
  const ToolResult gone = RunTool({"send", "--server", bus.dir() + "/none.sock", "up"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("is `tarvex serve` running?"), std::string::npos) << gone.err;
  watcher.Call({{"op", "stop"}, {"camera", "c"}});
}

TEST(ServeFromSubcommands, SendsTimedMovesWhoseEndTheServerSendsAndItsStopStopsEveryGroup) {
  ServeBus bus;
  ServeClient& watcher = bus.Subscribed();
  const ToolResult timed = RunTool(
      {"--json", "send", "--server", bus.socket(), "--camera", "a", "right@300ms", "up@200ms"});
  EXPECT_EQ(timed.status, 0) << timed.err;
  ExpectFrames(FrameEventsOf(watcher, "a", 5, 2000), {{"EB 01 80 01"},
                                                      {"EB 01 80 00 00 00 81", 0.25},
                                                      {"EB 01 80 04"},
                                                      {"EB 01 80 00 00 00 81", 0.15}});
  EXPECT_NE(timed.out.find("\"bytes\":\"EB 01 80 00 00 00 81\""), std::string::npos)
      << "the stop shown: " << timed.out;
  // The driver's own stop would reach the lens, the last group, only.
  const ToolResult stop = RunTool({"send", "--server", bus.socket(), "--camera", "b", "--gap",
                                   "100", "right", "zoom-in", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  const std::vector<std::string> frames = FramesOf(watcher, "b", 4);
  for (const char* want : {"EB 02 80 00 00 00 82", "EB 02 81 00 00 00 83"})
    EXPECT_NE(std::find(frames.begin(), frames.end(), want), frames.end()) << want;
  EXPECT_TRUE(watcher.Call({{"op", "cameras"}})["cameras"][1]["moving"].empty());
  // Interrupted, a timed move stops at once, not at its end.
  ToolProcess send({"send", "--server", bus.socket(), "--camera", "c", "left@20s"});
  ASSERT_EQ(FramesOf(watcher, "c", 1).size(), 1u);
  send.Signal(SIGINT);
  EXPECT_EQ(send.Wait(5000).status, 130);
  EXPECT_EQ(FramesOf(watcher, "c", 1, 2000), std::vector<std::string>{"EB 03 80 00 00 00 83"});
}

TEST(ServeFromSubcommands, JogThroughTheServerStopsOnItsWayOut) {
  ServeBus bus;
  ServeClient& watcher = bus.Subscribed();
  int keys = -1;
  const pid_t jog = StartToolOnTerminal({"jog", "--server", bus.socket(), "--camera", "c"}, &keys);
  ASSERT_GE(jog, 0);
  std::string screen;
  auto waitScreen = [&](const std::string& text) {
    for (const auto start = Clock::now(); MsSince(start) < 10000;) {
      char buffer[512];
      const ssize_t n = read(keys, buffer, sizeof buffer);
      if (n > 0) screen.append(buffer, static_cast<size_t>(n));
      if (screen.find(text) != std::string::npos) return true;
      SleepMs(10);
    }
    return false;
  };
  ASSERT_TRUE(waitScreen("keys:")) << screen;
  ASSERT_EQ(write(keys, "d", 1), 1);  // right
  const std::vector<std::string> moved = FramesOf(watcher, "c", 1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].substr(0, 11), "EB 03 80 01");
  // Its own dead-man stops the move; q leaves.
  const std::vector<std::string> stopped = FramesOf(watcher, "c", 1);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], "EB 03 80 00 00 00 83");
  ASSERT_EQ(write(keys, "q", 1), 1);
  int status = -1;
  for (const auto start = Clock::now(); MsSince(start) < 10000;) {
    if (waitpid(jog, &status, WNOHANG) == jog) break;
    SleepMs(20);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  close(keys);
}

TEST(ServeTcp, RequestsCarryTheTokenAndAnOpenAddressNeedsOne) {
  TempDir dir;
  const std::string tokenFile = dir.path() + "/token";
  // The token is the first line, for the server as for its clients.
  std::ofstream(tokenFile) << "s3cret\nmade for the lobby's operators\n";
  const ToolResult open = RunTool({"serve", "--port", dir.path() + "/line", "--camera", "a=1:1",
                                   "--socket", "none", "--listen", "0.0.0.0:0"});
  EXPECT_EQ(open.status, 2) << open.err;
  EXPECT_NE(open.err.find("--token-file"), std::string::npos) << open.err;

  ServeBus bus({"--listen", "127.0.0.1:0", "--token-file", tokenFile});
  const std::string port = TcpPort(bus.server());
  ASSERT_FALSE(port.empty());
  ServeClient& watcher = bus.Subscribed();
  ServeClient& tcp = bus.Client("tcp:" + port);
  // A client's peer in the events is its TCP address; a Unix one's is "unix".
  const json joined = watcher.NextEvent("client");
  EXPECT_EQ(joined.value("peer", "").rfind("127.0.0.1:", 0), 0u) << joined.dump();
  bus.Client().Close();
  EXPECT_EQ(watcher.NextEvent("client").value("peer", ""), "unix");
  EXPECT_EQ(tcp.Call({{"op", "cameras"}}).value("error", ""), "unauthorized");
  EXPECT_EQ(tcp.Call({{"op", "cameras"}, {"token", "s3cre"}}).value("error", ""), "unauthorized");
  EXPECT_EQ(tcp.Call({{"op", "cameras"}, {"token", "s3cret"}}).value("type", ""), "answer");
  // A third refusal is answered, then the connection closed: guesses
  // cost a connection each three.
  ServeClient& guesser = bus.Client("tcp:" + port);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(guesser.Call({{"op", "cameras"}, {"token", "guess"}}).value("error", ""),
              "unauthorized");
  EXPECT_TRUE(guesser.Call({{"op", "cameras"}, {"token", "s3cret"}}, 2000).is_null())
      << "still open after three refusals";
  // The Unix socket needs none: its file's mode guards it.
  EXPECT_EQ(bus.Client().Call({{"op", "cameras"}}).value("type", ""), "answer");
  const ToolResult send = RunTool({"send", "--server", "tcp://127.0.0.1:" + port, "--token-file",
                                   tokenFile, "--camera", "a", "recall:2"});
  EXPECT_EQ(send.status, 0) << send.err;
  EXPECT_NE(send.out.find("EB 01 82 02 00 00 85"), std::string::npos) << send.out;
  const ToolResult refused =
      RunTool({"send", "--server", "tcp://127.0.0.1:" + port, "--camera", "a", "recall:2"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("token"), std::string::npos) << refused.err;
}

// Every transport's clients are listed, each with how it came and who it
// is; a request for a file on the WebSocket's address is no client.
TEST(ServeClients, EachIsListedWithItsTransportAndTheEventsSayTheSame) {
  ServeBus bus({"--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"});
  const std::string tcpPort = TcpPort(bus.server());
  const std::string httpPort = PortFromLog(bus.server(), "http://");
  ASSERT_FALSE(tcpPort.empty());
  ASSERT_FALSE(httpPort.empty());
  ServeClient& watcher = bus.Subscribed();
  {
    ServeClient file("tcp:" + httpPort);
    file.WriteRaw("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string status;
    EXPECT_TRUE(file.ReadLine(&status, 5000));
  }
  ServeClient& tcp = bus.Client("tcp:" + tcpPort);
  ServeClient& ws = bus.Client("ws:" + httpPort);
  for (const char* transport : {"tcp", "websocket"}) {
    const json joined = watcher.NextEvent("client");
    EXPECT_EQ(joined.value("transport", ""), transport) << joined;
    EXPECT_TRUE(joined.contains("user") && joined["user"].is_null()) << joined;
  }
  const json listed = ws.Call({{"op", "clients"}});
  std::map<std::string, bool> selves;  // transport -> self
  for (const json& entry : listed["clients"]) {
    EXPECT_TRUE(entry["user"].is_null()) << entry;
    EXPECT_FALSE(entry.value("peer", "").empty()) << entry;
    selves[entry.value("transport", "")] = entry.value("self", false);
  }
  EXPECT_EQ(selves,
            (std::map<std::string, bool>{{"unix", false}, {"tcp", false}, {"websocket", true}}))
      << listed;
  tcp.Close();
  const json left = watcher.NextEvent("client");
  EXPECT_FALSE(left.value("joined", true)) << left;
  EXPECT_EQ(left.value("transport", ""), "tcp") << left;
  EXPECT_EQ(ws.Call({{"op", "clients"}})["clients"].size(), 2u);
}

// Each camera says its home preset, null where it has none.
TEST(ServeClients, CamerasAndInfoGiveTheHomePreset) {
  TempDir dir;
  const std::string config = dir.path() + "/serve.ini";
  std::ofstream(config) << "[camera x]\nid = 7\naddress = 4\nhome = 4\n"
                           "[camera y]\nid = 8\naddress = 5\n";
  ServeBus bus({"--config", config});
  ServeClient& client = bus.Client();
  std::map<std::string, json> homes;
  const json cameras = client.Call({{"op", "cameras"}});
  for (const json& camera : cameras["cameras"]) homes[camera.value("camera", "")] = camera["home"];
  EXPECT_EQ(homes["x"], 4) << cameras;
  EXPECT_TRUE(homes["y"].is_null());
  EXPECT_TRUE(homes["a"].is_null());
  EXPECT_EQ(client.Call({{"op", "info"}, {"camera", "x"}})["home"], 4);
}

// A client frame as a browser sends it: masked, with `first` as its first
// byte (FIN, opcode) and, unless unmasked, a mask.
std::string ClientFrame(uint8_t first, const std::string& payload, bool masked = true) {
  std::string frame(1, static_cast<char>(first));
  const char mask[4] = {'\x11', '\x22', '\x33', '\x44'};
  const uint8_t maskBit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    frame += static_cast<char>(maskBit | payload.size());
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xFF);
  }
  if (masked) frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i)
    frame += masked ? static_cast<char>(payload[i] ^ mask[i & 3]) : payload[i];
  return frame;
}

std::string Opening(const std::string& requestLine, const std::string& headers) {
  return requestLine + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

const char kGoodHeaders[] =
    "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

TEST(ServeWebSocket, TheOpeningHandshakesBadInputsGetAnHttpErrorAndTheirEnd) {
  ServeBus bus({"--http", "127.0.0.1:0"});
  const std::string port = PortFromLog(bus.server(), "http://");
  ASSERT_FALSE(port.empty());
  const struct {
    const char* name;
    std::string head;
    const char* status;
  } cases[] = {
      {"HTTP/1.0", Opening("GET /ws HTTP/1.0", kGoodHeaders), "400"},
      {"not HTTP", "hello there\r\n\r\n", "400"},
      {"no Upgrade",
       Opening("GET /ws HTTP/1.1",
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n"),
       "426"},
      {"another version",
       Opening("GET /ws HTTP/1.1",
               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n"),
       "426"},
      {"no key",
       Opening("GET /ws HTTP/1.1",
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"),
       "400"},
      {"a key that is not 16 bytes",
       Opening("GET /ws HTTP/1.1",
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: c2hvcnQ=\r\n"
               "Sec-WebSocket-Version: 13\r\n"),
       "400"},
      {"a head that never ends", "GET /ws HTTP/1.1\r\nX-Filler: " + std::string(9000, 'f'), "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeClient raw("tcp:" + port);  // its HTTP lines are not records
    raw.WriteRaw(c.head);
    std::string status;
    ASSERT_TRUE(raw.ReadLine(&status, 5000));
    EXPECT_EQ(status.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << status;
    std::string rest;
    while (raw.ReadLine(&rest, 5000)) {
    }
    EXPECT_TRUE(raw.Call({{"op", "cameras"}}, 1000).is_null()) << "still open";
  }
  ServeClient& ws = bus.Client("ws:" + port);
  EXPECT_TRUE(ws.webSocket()) << "the handshake of RFC 6455's example";
  EXPECT_EQ(ws.Call({{"op", "cameras"}}).value("type", ""), "answer");
}

TEST(ServeWebSocket, FramesPingsFragmentsBoundsAndClose) {
  ServeBus bus({"--http", "127.0.0.1:0"});
  const std::string where = "ws:" + PortFromLog(bus.server(), "http://");
  ServeClient& ws = bus.Client(where);
  ASSERT_TRUE(ws.webSocket());
  // A ping is answered with its payload, between the answers.
  ws.WriteRaw(ClientFrame(0x89, "p1"));
  EXPECT_EQ(ws.Call({{"op", "cameras"}}).value("type", ""), "answer");
  EXPECT_EQ(ws.lastPong(), "p1");
  // A request in two fragments is one request.
  const std::string request = R"({"op":"cameras","id":"two"})";
  ws.WriteRaw(ClientFrame(0x01, request.substr(0, 10)) + ClientFrame(0x80, request.substr(10)));
  EXPECT_EQ(ws.NextReply().value("id", ""), "two");
  // A message over 64 KiB is refused from its header, unread, and the
  // connection goes on; so is one that grows past it in fragments.
  ws.WriteRaw(ClientFrame(0x81, std::string(70000, ' ')));
  EXPECT_EQ(ws.NextReply().value("error", ""), "line_too_long");
  ws.WriteRaw(ClientFrame(0x01, std::string(40000, ' ')) +
              ClientFrame(0x00, std::string(40000, ' ')) + ClientFrame(0x80, "{}"));
  EXPECT_EQ(ws.NextReply().value("error", ""), "line_too_long");
  EXPECT_EQ(ws.Call({{"op", "cameras"}, {"id", "after"}}).value("id", ""), "after");
  // What breaks the protocol closes with its code.
  const struct {
    const char* name;
    std::string frame;
    int code;
  } breaks[] = {
      {"an unmasked frame", ClientFrame(0x81, "{}", false), 1002},
      {"a binary message", ClientFrame(0x82, "{}"), 1003},
      {"a reserved bit", ClientFrame(0xC1, "{}"), 1002},
      {"a continuation with no message", ClientFrame(0x80, "{}"), 1002},
      {"a fragmented ping", ClientFrame(0x09, "p"), 1002},
      {"the client's close, echoed", ClientFrame(0x88, std::string("\x03\xe8", 2)), 1000},
  };
  for (const auto& c : breaks) {
    SCOPED_TRACE(c.name);
    ServeClient& peer = bus.Client(where);
    ASSERT_TRUE(peer.webSocket());
    peer.WriteRaw(c.frame);
    std::string line;
    EXPECT_FALSE(peer.ReadLine(&line, 5000));
    EXPECT_EQ(peer.closeCode(), c.code);
  }
}

TEST(ServeWebSocket, RequestsCarryTheTokenAndAnOpenAddressNeedsOne) {
  TempDir dir;
  const std::string tokenFile = dir.path() + "/token";
  std::ofstream(tokenFile) << "s3cret\n";
  const ToolResult open =
      RunTool({"serve", "--port", dir.path() + "/line", "--camera", "a=1:1", "--socket", "none",
               "--listen", "127.0.0.1:0", "--http", "0.0.0.0:0"});
  EXPECT_EQ(open.status, 2) << open.err;
  EXPECT_NE(open.err.find("--http 0.0.0.0:0 is reachable"), std::string::npos) << open.err;

  ServeBus bus({"--http", "127.0.0.1:0", "--token-file", tokenFile});
  ServeClient& ws = bus.Client("ws:" + PortFromLog(bus.server(), "http://"));
  ASSERT_TRUE(ws.webSocket());
  EXPECT_EQ(ws.Call({{"op", "cameras"}}).value("error", ""), "unauthorized");
  EXPECT_EQ(ws.Call({{"op", "cameras"}, {"token", "s3cret"}}).value("type", ""), "answer");
}

}  // namespace
}  // namespace tarvex::testing
