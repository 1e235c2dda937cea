// SPDX-License-Identifier: Apache-2.0
// tarvex serve over every form of line a site has: a pseudo-terminal, the
// head's own network line (raw and RFC 2217), and ser2net in front of the
// head (a raw and a telnet accepter). What happens to a head's motion when
// the line opens, is lost, comes back, or is missing at launch, and when
// the server is killed mid-move, is checked on the head's own records.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "head_frames.h"
#include "net_peer.h"
#include "ser2net_process.h"
#include "serve_client.h"
#include "serve_fixture.h"
#include "test_clock.h"
#include "text_search.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

struct LineForm {
  const char* name;
  bool network;  // the head listens itself, or ser2net does
  bool ser2net;
  bool rfc2217;
};

// A failing row is named by its name, the same in every build.
void PrintTo(const LineForm& c, std::ostream* os) { *os << c.name; }

const LineForm kForms[] = {
    {"Pty", false, false, false},         {"Head_tcp", true, false, false},
    {"Head_rfc2217", true, false, true},  {"Ser2net_tcp", true, true, false},
    {"Ser2net_telnet", true, true, true},
};

json Command(const std::string& camera, const std::string& word) {
  // Detached: the move outlives the client, as a script's would.
  return {{"op", "command"}, {"camera", camera}, {"command", word}, {"detach", true}};
}

// Cameras a and b at addresses 1 and 2 on one head, the line in the form
// of the row, and the server in front of it. The line's far end can be
// taken away and brought back at the same address.
class ServeOverLine : public ::testing::TestWithParam<LineForm> {
 protected:
  void SetUp() override {
    const LineForm& form = GetParam();
    port_ = form.network ? FreePort() : 0;
    const std::string scheme = form.rfc2217 ? "rfc2217://" : "tcp://";
    url_ = form.network ? scheme + "127.0.0.1:" + std::to_string(port_) : dir_.path() + "/line";
  }

  // The head, and ser2net in front of it where the row says.
  void StartHead() {
    const LineForm& form = GetParam();
    std::vector<std::string> args = {"--json", "camera", "--for", "120"};
    if (form.network && !form.ser2net) {
      args.insert(args.end(), {"--listen", url_});
    } else {
      args.insert(args.end(), {"--pty", "--link", dir_.path() + "/line"});
    }
    heads_.push_back(std::make_unique<ToolProcess>(args));
    ASSERT_TRUE(head().WaitForOutput("\"type\":\"camera\"", 10000)) << "the head did not start";
    if (form.ser2net) StartSer2net();
  }
  void StartSer2net() {
    ser2net_ = std::make_unique<Ser2net>(GetParam().rfc2217 ? "telnet(rfc2217),tcp" : "tcp",
                                         dir_.path() + "/line", "9600n81", port_);
    ASSERT_TRUE(ser2net_->running()) << "ser2net did not start (scripts/setup.sh installs it)";
  }
  // Takes the line away: ser2net goes (the head stays and keeps moving),
  // or the head itself.
  void LoseLine() {
    if (ser2net_) {
      ser2net_->Kill(SIGKILL);
      ser2net_.reset();
    } else {
      // Ctrl-C: a killed head would leave its link behind.
      head().Signal(SIGINT);
      head().Wait(10000);
    }
  }
  void BringLineBack() {
    if (GetParam().ser2net) {
      StartSer2net();
    } else {
      StartHead();
    }
  }
  ToolProcess& head() { return *heads_.back(); }
  std::vector<HeadFrame> Frames() {
    head().WaitForOutput("\x01never", 50);
    return HeadFrames(head().out());
  }
  // Waits until the head's frames satisfy `done`.
  bool WaitForFrames(const std::function<bool(const std::vector<HeadFrame>&)>& done,
                     int timeoutMs = 10000) {
    for (const auto start = Clock::now();
         Clock::now() - start < std::chrono::milliseconds(timeoutMs);)
      if (done(Frames())) return true;
    return false;
  }
  // Whether the head's last frame for `address` left it still.
  bool StillAt(int address) {
    HeadFrame last;
    for (const HeadFrame& frame : Frames())
      if (frame.address == address) last = frame;
    return last.address == address && !last.moving;
  }

  void StartServer() {
    server_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"serve", "--port", url_, "--socket", socket(), "--camera", "a=1:1",
                                 "--camera", "b=2:2", "--connect-timeout", "2"},
        -1, dir_.path());
  }
  ToolProcess& server() { return *server_; }
  std::string socket() const { return dir_.path() + "/serve.sock"; }
  ServeClient& Client() { return clients_.Client("unix:" + socket()); }
  ServeClient& Subscribed() { return clients_.Subscribed("unix:" + socket()); }
  // Every group of both cameras stopped, from frame `from` of the head on.
  static bool EveryGroupStopped(const std::vector<HeadFrame>& frames, size_t from = 0) {
    for (int address : {1, 2})
      for (int group : {0x80, 0x81, 0x8E}) {
        bool seen = false;
        for (size_t i = from; i < frames.size() && !seen; ++i)
          seen = frames[i].bytes == StopOf(address, group);
        if (!seen) return false;
      }
    return true;
  }

  TempDir dir_;
  uint16_t port_ = 0;
  std::string url_;
  std::vector<std::unique_ptr<ToolProcess>> heads_;
  std::unique_ptr<Ser2net> ser2net_;
  std::unique_ptr<ToolProcess> server_;
  ServeClients clients_;
};

TEST_P(ServeOverLine, StopsEveryGroupAtLaunchAndOnAStopRequest) {
  StartHead();
  StartServer();
  ASSERT_TRUE(server().WaitForOutput("cameras on ", 15000, true)) << server().err();
  // Before anything else, the stop of every group of every camera.
  ASSERT_TRUE(WaitForFrames([](const auto& frames) { return EveryGroupStopped(frames); }))
      << head().out();
  EXPECT_EQ(Frames().size(), 6u) << head().out();
  ServeClient& client = Subscribed();
  ASSERT_EQ(client.Call(Command("a", "up")).value("result", -1), 0);
  ASSERT_EQ(client.Call(Command("a", "zoom-in")).value("result", -1), 0);
  ASSERT_TRUE(WaitForFrames([](const auto& frames) {
    return !frames.empty() && frames.back().address == 1 && frames.back().moving &&
           Has(frames.back().bytes, "EB 01 81");
  })) << head().out();
  const size_t before = Frames().size();
  const json stopped = client.Call({{"op", "stop"}, {"camera", "a"}});
  EXPECT_EQ(stopped["stopped"], json({"move", "lens", "0x8E"})) << stopped;
  ASSERT_TRUE(WaitForFrames([&](const auto& frames) { return frames.size() >= before + 3; }))
      << head().out();
  EXPECT_TRUE(StillAt(1)) << head().out();
  // Asked again with nothing moving, the stops still go out.
  client.Call({{"op", "stop"}, {"camera", "a"}});
  EXPECT_TRUE(WaitForFrames([&](const auto& frames) { return frames.size() >= before + 6; }))
      << head().out();
}

TEST_P(ServeOverLine, AServerKilledMidMoveIsFollowedByOneThatStopsTheHead) {
  StartHead();
  StartServer();
  ASSERT_TRUE(server().WaitForOutput("cameras on ", 15000, true)) << server().err();
  ASSERT_EQ(Client().Call(Command("b", "left")).value("result", -1), 0);
  ASSERT_TRUE(WaitForFrames([](const auto& frames) {
    return !frames.empty() && frames.back().address == 2 && frames.back().moving;
  })) << head().out();
  server().Signal(SIGKILL);
  server().Wait(10000);
  SleepMs(300);
  EXPECT_FALSE(StillAt(2)) << "nothing stopped it";
  const size_t before = Frames().size();
  StartServer();
  ASSERT_TRUE(
      WaitForFrames([&](const auto& frames) { return EveryGroupStopped(frames, before); }, 20000))
      << head().out() << server().err();
  EXPECT_TRUE(StillAt(2)) << head().out();
  // The new server takes commands as usual.
  ASSERT_TRUE(server().WaitForOutput("cameras on ", 15000, true)) << server().err();
  EXPECT_EQ(Client().Call(Command("b", "recall:4")).value("result", -1), 0);
  EXPECT_TRUE(WaitForFrames([](const auto& frames) {
    return !frames.empty() && frames.back().bytes == "EB 02 82 04 00 00 88";
  })) << head().out();
}

TEST_P(ServeOverLine, ALineLostUnderAMoveIsStoppedFirstWhenItIsBack) {
  StartHead();
  StartServer();
  ASSERT_TRUE(server().WaitForOutput("cameras on ", 15000, true)) << server().err();
  ServeClient& client = Subscribed();
  ASSERT_EQ(client.Call(Command("a", "right")).value("result", -1), 0);
  ASSERT_TRUE(WaitForFrames([](const auto& frames) {
    return !frames.empty() && frames.back().address == 1 && frames.back().moving;
  })) << head().out();
  LoseLine();
  // Over a network the loss shows at the next write or the idle probe.
  json lost;
  for (int i = 0; i < 20 && lost.is_null(); ++i) {
    client.Call({{"op", "cameras"}});
    lost = client.NextEvent("line", 500);
  }
  ASSERT_FALSE(lost.is_null()) << server().err();
  EXPECT_FALSE(lost["up"]);
  const json cameras = client.Call({{"op", "cameras"}});
  EXPECT_FALSE(cameras["line_up"]) << cameras;
  // Forgotten, not assumed still: the head may still move.
  EXPECT_FALSE(cameras["cameras"][0]["motion_known"]) << cameras;
  EXPECT_TRUE(cameras["cameras"][0]["moving"].empty()) << cameras;
  EXPECT_EQ(client.Call(Command("a", "up")).value("error", ""), "line_lost");
  const size_t before = GetParam().ser2net ? Frames().size() : 0;
  BringLineBack();
  const json back = client.NextEvent("line", 20000);
  ASSERT_FALSE(back.is_null()) << server().err();
  EXPECT_TRUE(back["up"]);
  ASSERT_TRUE(WaitForFrames([&](const auto& frames) { return EveryGroupStopped(frames, before); }))
      << head().out();
  EXPECT_TRUE(StillAt(1)) << head().out();
  EXPECT_TRUE(client.Call({{"op", "cameras"}})["cameras"][0]["motion_known"]);
  // Every command after the return reaches the head.
  EXPECT_EQ(client.Call(Command("a", "recall:3")).value("result", -1), 0);
  EXPECT_TRUE(WaitForFrames([](const auto& frames) {
    return !frames.empty() && frames.back().bytes == "EB 01 82 03 00 00 86";
  })) << head().out();
}

TEST_P(ServeOverLine, ALineMissingAtLaunchIsWaitedForWhileClientsConnect) {
  StartServer();
  ASSERT_TRUE(server().WaitForOutput("not there yet", 15000, true)) << server().err();
  ServeClient& client = Subscribed();
  const json down = client.NextEvent("line", 5000);
  ASSERT_FALSE(down.is_null());
  EXPECT_FALSE(down["up"]);
  EXPECT_FALSE(down.value("reason", "").empty());
  const json cameras = client.Call({{"op", "cameras"}});
  EXPECT_FALSE(cameras["line_up"]) << cameras;
  EXPECT_EQ(client.Call(Command("a", "up")).value("error", ""), "line_lost");
  StartHead();
  const json up = client.NextEvent("line", 20000);
  ASSERT_FALSE(up.is_null()) << server().err();
  EXPECT_TRUE(up["up"]);
  ASSERT_TRUE(WaitForFrames([](const auto& frames) { return EveryGroupStopped(frames); }))
      << head().out();
  EXPECT_EQ(client.Call(Command("a", "recall:2")).value("result", -1), 0);
  EXPECT_TRUE(WaitForFrames([](const auto& frames) {
    return !frames.empty() && frames.back().bytes == "EB 01 82 02 00 00 85";
  })) << head().out();
  EXPECT_TRUE(server().WaitForOutput("cameras on ", 5000, true)) << server().err();
}

// Each attempt at a device server that never answers gives up after
// --connect-timeout (0.3 s, the default is 3 s), and the server serves
// meanwhile.
TEST(ServeConnect, EachAttemptEndsAfterTheConnectTimeout) {
  DeafListener deaf;
  TempDir dir;
  const std::string socket = dir.path() + "/serve.sock";
  const auto start = Clock::now();
  ToolProcess server({"serve", "--port", "tcp://127.0.0.1:" + std::to_string(deaf.port()),
                      "--socket", socket, "--camera", "a=1:1", "--connect-timeout", "0.3"},
                     -1, dir.path());
  ASSERT_TRUE(server.WaitForOutput("not there yet", 10000, true)) << server.err();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500)) << server.err();
  ServeClient client("unix:" + socket);
  EXPECT_FALSE(client.Call({{"op", "cameras"}})["line_up"]);
}

// udp://: datagrams to a device server, here `tarvex listen` taking them.
TEST(ServeConnect, AUdpLineCarriesTheStopsThenTheCommands) {
  TempDir dir;
  const std::string url = "udp://127.0.0.1:" + std::to_string(FreePort());
  ToolProcess far({"--json", "listen", "--port", url});
  ASSERT_TRUE(far.WaitForOutput("listening on", 10000, true)) << far.err();
  const std::string socket = dir.path() + "/serve.sock";
  ToolProcess server({"serve", "--port", url, "--socket", socket, "--camera", "a=1:1"}, -1,
                     dir.path());
  ASSERT_TRUE(server.WaitForOutput("camera on ", 10000, true)) << server.err();
  ServeClient client("unix:" + socket);
  EXPECT_EQ(client.Call(Command("a", "recall:3")).value("result", -1), 0);
  const std::string want[] = {StopOf(1, 0x80), StopOf(1, 0x81), StopOf(1, 0x8E),
                              "EB 01 82 03 00 00 86"};
  ASSERT_TRUE(far.WaitForOutput("EB 01 82 03 00 00 86", 10000)) << far.out();
  size_t at = 0;
  for (const std::string& frame : want) {
    SCOPED_TRACE(frame);
    at = far.out().find(frame, at);
    ASSERT_NE(at, std::string::npos) << far.out();
  }
}

INSTANTIATE_TEST_SUITE_P(Line, ServeOverLine, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::testing
