// SPDX-License-Identifier: Apache-2.0
// tarvex serve while the stops it writes when the line opens still go out:
// 250 cameras, whose 750 stops take about 5.5 s at 9600 bit/s. READY, the
// answers of every front end and a SIGTERM come at once meanwhile, and each
// camera's first command still follows its own stops on the line, as the
// head's records show. Over a pseudo-terminal and over the head's own TCP
// line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "head_frames.h"
#include "mqtt_broker.h"
#include "net_peer.h"
#include "serve_client.h"
#include "test_clock.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

constexpr int kCameras = 250;  // addresses 1 to 250, one camera each
// Answers and READY within this, where the stops take about 5.5 s.
constexpr int kPromptMs = 1500;

struct LineForm {
  const char* name;
  bool tcp;  // the head listens on TCP, else a pseudo-terminal
};
void PrintTo(const LineForm& c, std::ostream* os) { *os << c.name; }
const LineForm kForms[] = {{"Pty", false}, {"Head_tcp", true}};

std::string Name(int address) { return "c" + std::to_string(address); }

class ServeLaunch : public ::testing::TestWithParam<LineForm> {
 protected:
  void SetUp() override {
    const std::string line = dir_.path() + "/line";
    std::vector<std::string> args = {"--json", "camera", "--for", "120"};
    if (GetParam().tcp) {
      line_ = "tcp://127.0.0.1:" + std::to_string(FreePort());
      args.insert(args.end(), {"--listen", line_});
    } else {
      line_ = line;
      args.insert(args.end(), {"--pty", "--link", line});
    }
    head_ = std::make_unique<ToolProcess>(args);
    ASSERT_TRUE(head_->WaitForOutput("\"type\":\"camera\"", 10000)) << "the head did not start";
  }

  // The server with every camera, from a configuration file; `extra` is
  // more of the file.
  void StartServer(const std::string& extra = "") {
    std::ofstream config(dir_.path() + "/serve.ini");
    config << extra;
    for (int address = 1; address <= kCameras; ++address)
      config << "[camera " << Name(address) << "]\nid = " << address << "\naddress = " << address
             << "\n";
    config.close();
    notify_ = std::make_unique<NotifySocket>(dir_.path() + "/notify");
    ASSERT_TRUE(notify_->ok());
    ::setenv("NOTIFY_SOCKET", notify_->path().c_str(), 1);
    started_ = Clock::now();
    server_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"serve", "--port", line_, "--socket", socket(), "--config",
                                 dir_.path() + "/serve.ini"},
        -1, dir_.path());
    ::unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(notify_->WaitFor("READY=1", 10000)) << server_->err();
    readyMs_ = MsSince(started_);
  }
  std::string socket() const { return dir_.path() + "/serve.sock"; }

  // Until the server says every camera's stops are out, reading the head
  // meanwhile so that its output never backs up; the time since the start.
  long long AwaitStops() {
    for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
      head_->WaitForOutput("\x01never", 20);
      if (server_->WaitForOutput("cameras on ", 20, true)) return MsSince(started_);
    }
    ADD_FAILURE() << "the stops never ended: " << server_->err();
    return -1;
  }
  // Every frame the head took, once `count` of them came.
  // At least `count` frames, and then what the head is still reading: a
  // loaded head prints the line's last frames well after the server ends.
  std::vector<HeadFrame> HeadFramesOnce(size_t count) {
    std::vector<HeadFrame> frames;
    size_t before = 0;
    for (const auto start = Clock::now(); MsSince(start) < 10000;) {
      frames = HeadFrames((head_->WaitForOutput("\x01never", 500), head_->out()));
      if (frames.size() >= count && frames.size() == before) break;
      before = frames.size();
    }
    return frames;
  }
  // Each address's frames, in order.
  static std::map<int, std::vector<std::string>> ByAddress(const std::vector<HeadFrame>& frames) {
    std::map<int, std::vector<std::string>> out;
    for (const HeadFrame& frame : frames) out[frame.address].push_back(frame.bytes);
    return out;
  }
  static std::vector<std::string> StopsOf(int address) {
    return {StopOf(address, 0x80), StopOf(address, 0x81), StopOf(address, 0x8E)};
  }

  TempDir dir_;
  std::string line_;
  std::unique_ptr<ToolProcess> head_;
  std::unique_ptr<NotifySocket> notify_;
  std::unique_ptr<ToolProcess> server_;
  Clock::time_point started_;
  long long readyMs_ = 0;
};

// "stop" or "move" by a frame event's bytes (zero data: a stop).
std::string Classify(const json& frame) {
  const std::string bytes = frame.value("bytes", "");
  return bytes.size() > 18 && bytes.compare(8, 10, " 00 00 00 ") == 0 ? "stop" : "move";
}

json Command(int address, const std::string& word) {
  return {{"op", "command"}, {"camera", Name(address)}, {"command", word}, {"detach", true}};
}

TEST_P(ServeLaunch, AnswersAtOnceAndEachCommandFollowsItsCamerasStops) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ServeClient client("unix:" + socket());
  const auto asked = Clock::now();
  const json cameras = client.Call({{"op", "cameras"}});
  EXPECT_TRUE(cameras.value("line_up", false)) << cameras;
  EXPECT_FALSE(cameras["cameras"][kCameras - 1]["motion_known"]) << "its stops are not out yet";
  for (const json& request : {json{{"op", "info"}}, json{{"op", "info"}, {"camera", "c7"}},
                              json{{"op", "presets"}, {"camera", "c7"}}, json{{"op", "subscribe"}},
                              json{{"op", "unsubscribe"}}})
    EXPECT_EQ(client.Call(request).value("type", ""), "answer") << request;
  // The last camera's stops would go out last: asked for, they go ahead.
  EXPECT_EQ(client.Call(Command(kCameras, "recall:1")).value("result", -1), 0);
  EXPECT_EQ(client.Call(Command(125, "up")).value("result", -1), 0);
  EXPECT_LT(MsSince(asked), kPromptMs) << "answered while the stops go out";
  EXPECT_LT(readyMs_, kPromptMs) << "READY while the stops go out";

  const long long stopsMs = AwaitStops();
  std::printf("READY after %lld ms; the stops of %d cameras out after %lld ms\n", readyMs_,
              kCameras, stopsMs);
  EXPECT_GT(stopsMs, readyMs_ + 2000) << "the stops should outlast READY by far";
  EXPECT_EQ(client.Call(Command(125, "stop")).value("result", -1), 0);
  const std::vector<HeadFrame> frames = HeadFramesOnce(kCameras * 3 + 5);
  const auto mine = ByAddress(frames);
  for (int address = 1; address <= kCameras; ++address) {
    SCOPED_TRACE(address);
    const auto& got = mine.at(address);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), StopsOf(address));
  }
  EXPECT_EQ(mine.at(kCameras).at(3), "EB FA 82 01 00 00 7D");
  EXPECT_EQ(mine.at(125).at(3).substr(0, 11), "EB 7D 80 04");
  // Its recall went out well before the last of the other cameras' stops.
  size_t recallAt = 0;
  while (recallAt < frames.size() && frames[recallAt].bytes != "EB FA 82 01 00 00 7D") ++recallAt;
  EXPECT_LT(recallAt, 20u);
  const json after = client.Call({{"op", "cameras"}});
  for (const json& camera : after["cameras"]) EXPECT_TRUE(camera["motion_known"]) << camera;
}

// A timed or held move asked while its camera's stops still wait behind
// others runs its whole time once they are out, rather than running out
// unseen in the queue.
TEST_P(ServeLaunch, AMoveAskedDuringTheStopsRunsItsWholeTime) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ServeClient client("unix:" + socket());
  ASSERT_EQ(client.Call({{"op", "subscribe"}}).value("type", ""), "answer");
  // Forty cameras asked first: their stops go ahead (about 1.7 s).
  for (int address = 1; address <= 40; ++address) client.Call(Command(address, "recall:1"));
  struct Row {
    const char* name;
    int address;
    json request;
  };
  const Row rows[] = {
      {"timed", 250, Command(250, "right@400ms")},
      {"held", 249, {{"op", "hold"}, {"camera", Name(249)}, {"command", "left"}, {"hold_ms", 400}}},
  };
  for (const Row& row : rows) EXPECT_EQ(client.Call(row.request).value("type", ""), "answer");
  // Each one's frames: its three stops, the move, the move's stop.
  std::map<std::string, std::vector<json>> frames;
  for (const auto start = Clock::now(); MsSince(start) < 20000;) {
    const json event = client.NextEvent("frame", 500);
    if (!event.is_null()) frames[event["camera"]].push_back(event);
    if (frames[Name(250)].size() >= 5 && frames[Name(249)].size() >= 5) break;
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<json>& mine = frames[Name(row.address)];
    ASSERT_GE(mine.size(), 5u) << "the move never went out";
    EXPECT_EQ(Classify(mine[3]), "move") << mine[3];
    EXPECT_EQ(Classify(mine[4]), "stop") << mine[4];
    const double ran = mine[4]["time"].get<double>() - mine[3]["time"].get<double>();
    // Generous: a loaded machine; it acts a frame time or two early.
    EXPECT_GT(ran, 0.3) << row.name;
    EXPECT_LT(ran, 1.2) << row.name;
  }
}

// Every stop is still written: a camera whose stops were not out may
// move from before the server. Nothing else goes out after the signal.
TEST_P(ServeLaunch, SigtermDuringTheStopsEndsAfterEveryCamerasStops) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ServeClient client("unix:" + socket());
  EXPECT_EQ(client.Call(Command(200, "right")).value("result", -1), 0);
  EXPECT_EQ(client.Call(Command(201, "recall:2")).value("result", -1), 0);
  const auto signalled = Clock::now();
  server_->Signal(SIGTERM);
  EXPECT_TRUE(notify_->WaitFor("STOPPING=1", kPromptMs)) << "the signal is taken at once";
  // Bounded by the stops left (about 5.5 s): generous for a loaded machine.
  const ToolResult result = server_->Wait(30000);
  EXPECT_EQ(result.status, 0) << result.err;
  std::printf("SIGTERM to exit: %lld ms\n", MsSince(signalled));
  const auto mine = ByAddress(HeadFramesOnce(kCameras * 3));
  for (int address = 1; address <= kCameras; ++address) {
    SCOPED_TRACE(address);
    const std::vector<std::string>& got = mine.at(address);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), StopsOf(address));
    // Then the shutdown's own stops; the move or recall asked, if it went
    // out, is stopped after it.
    const bool commanded = address == 200 || address == 201;
    for (size_t i = commanded ? 4 : 3; i < got.size(); ++i)
      EXPECT_NE(got[i].find(" 00 00 00 "), std::string::npos) << got[i];
    EXPECT_NE(got.back().find(" 00 00 00 "), std::string::npos) << got.back();
  }
}

// One row a front end: each answers while the stops go out.
struct FrontEndRow {
  const char* name;
  std::function<bool()> needs;  // false: what it needs is not installed
  std::function<std::string()> ask;
  const char* answer;  // what the answer holds
};

TEST_P(ServeLaunch, EveryFrontEndAnswersWhileTheStopsGoOut) {
  const int onvif = FreePort();
  const int http = FreePort();
  const std::string base = "[http]\naddress = 127.0.0.1:" + std::to_string(http) +
                           "\n[onvif]\naddress = 127.0.0.1:" + std::to_string(onvif) +
                           "\ndiscovery = no\n";
  std::unique_ptr<Broker> mosquitto;
  if (MosquittoInstalled()) mosquitto = std::make_unique<Broker>(dir_.path(), false);
  const std::string mqttConfig =
      mosquitto ? "[mqtt]\nbroker = " + mosquitto->url() + "\nname = launch\n" : "";
  ASSERT_NO_FATAL_FAILURE(StartServer(base + mqttConfig));
  const Broker* broker = mosquitto.get();
  const FrontEndRow rows[] = {
      {"json", [] { return true; },
       [where = "unix:" + socket()] { return ServeClient(where).Call(Command(9, "up")).dump(); },
       "\"result\":0"},
      {"websocket", [] { return true; },
       [http] { return ServeClient("ws:" + std::to_string(http)).Call(Command(10, "up")).dump(); },
       "\"result\":0"},
      {"onvif", [] { return true; },
       [onvif] {
         return Soap(onvif,
                     "<Stop xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\">"
                     "<ProfileToken>profile-c11</ProfileToken></Stop>");
       },
       "StopResponse"},
      {"mqtt", [broker] { return broker != nullptr; },
       [broker] {
         return broker->Capture({"-t", "tarvex/launch/c12/result", "-C", "1", "-W", "5"},
                                [&] { broker->Publish("tarvex/launch/c12/command", "recall:3"); });
       },
       "\"result\":0"},
  };
  // Once the server is on the broker (slow under the sanitizers).
  if (broker) broker->WaitRetained("tarvex/launch/status", "online", 20000);
  for (const FrontEndRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.needs()) {
      std::printf("%s: skipped, not installed (scripts/setup.sh installs it)\n", row.name);
      continue;
    }
    const auto asked = Clock::now();
    const std::string answer = row.ask();
    EXPECT_NE(answer.find(row.answer), std::string::npos) << answer;
    // MQTT's own round trip has two tools starting and a subscription.
    EXPECT_LT(MsSince(asked), kPromptMs + (std::string(row.name) == "mqtt" ? 1000 : 0));
    server_->WaitForOutput("\x01never", 10, true);
    if (server_->err().find("cameras on ") != std::string::npos)
      std::printf("%s: the stops were out before its answer (a slow build): inconclusive\n",
                  row.name);
  }
  AwaitStops();
}

INSTANTIATE_TEST_SUITE_P(Line, ServeLaunch, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::testing
