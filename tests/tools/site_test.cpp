// SPDX-License-Identifier: Apache-2.0
// The site as an integrator builds it, all on loopback: three heads on one
// bus (one tarvex camera answering every address) behind ser2net's telnet
// (RFC 2217) accepter, tarvex serve in front of it from a configuration
// file, two JSON clients (the Unix socket and TCP) and the npm ONVIF client.
// Then what a site lives through: ser2net restarted while heads move, the
// server killed while heads move and started again, the server frozen under
// a watchdog (played here through NOTIFY_SOCKET, as the service manager
// does). After every step no head is left moving, judged on the head's own
// records, and a command after the line's return reaches its head.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

struct SiteCamera {
  const char* name;
  int address;
};
// ONVIF drives the last one.
constexpr std::array<SiteCamera, 3> kCameras = {{{"lobby", 1}, {"yard", 2}, {"gate", 3}}};
constexpr int kWatchdogMs = 2000;

// One call of the npm ONVIF client; its printed answer, or nothing with
// `ok` false.
struct OnvifAnswer {
  bool ok = false;
  std::string out;
};

class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(TARVEX_ONVIF_CLIENTS) + "/node_modules/onvif"))
      GTEST_SKIP() << "no npm onvif client: run scripts/setup.sh";
    linePort_ = FreePort();
    tcpPort_ = FreePort();
    onvifPort_ = FreePort();
    WriteFiles();
    // --for: a head left behind by a killed test still ends.
    head_ = std::make_unique<ToolProcess>(std::vector<std::string>{
        "--json", "camera", "--pty", "--link", dir_.path() + "/line", "--for", "300"});
    ASSERT_TRUE(head_->WaitForOutput("\"type\":\"camera\"", 10000)) << "the head did not start";
    StartSer2net();
  }
  void TearDown() override {
    if (server_) {
      server_->Signal(SIGCONT);
      server_->Signal(SIGTERM);
      server_->Wait(15000);
    }
    clients_.CheckAndClose();
  }

  void WriteFiles() {
    std::ofstream config(dir_.path() + "/serve.ini");
    config << "[serve]\nport = rfc2217://127.0.0.1:" << linePort_ << "\nsocket = " << socket()
           << "\nlisten = 127.0.0.1:" << tcpPort_ << "\nhold_ms = 250\n";
    for (size_t i = 0; i < kCameras.size(); ++i)
      config << "\n[camera " << kCameras[i].name << "]\nid = " << 5 + i
             << "\naddress = " << kCameras[i].address << "\n";
    const std::string users = dir_.path() + "/users";
    std::ofstream(users) << "admin:secret\n";
    std::filesystem::permissions(
        users, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  void StartSer2net() {
    ser2net_ = std::make_unique<Ser2net>("telnet(rfc2217),tcp", dir_.path() + "/line", "9600n81",
                                         linePort_);
    ASSERT_TRUE(ser2net_->running()) << "ser2net did not start (scripts/setup.sh installs it)";
  }
  // The server as its unit starts it: from the configuration, under a
  // watchdog, in a working folder of its own.
  void StartServer() {
    supervisor_ =
        std::make_unique<NotifySocket>(dir_.path() + "/notify-" + std::to_string(++starts_));
    ASSERT_TRUE(supervisor_->ok());
    ::setenv("NOTIFY_SOCKET", supervisor_->path().c_str(), 1);
    ::setenv("WATCHDOG_USEC", std::to_string(kWatchdogMs * 1000).c_str(), 1);
    server_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"serve", "--config", dir_.path() + "/serve.ini", "--onvif",
                                 "127.0.0.1:" + std::to_string(onvifPort_), "--users",
                                 dir_.path() + "/users", "--no-discovery", "--connect-timeout",
                                 "2"},
        -1, dir_.path());
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(supervisor_->WaitFor("READY=1", 20000)) << server_->err();
    clients_.CheckAndClose();
  }

  // The two operators: one on the Unix socket, one over TCP.
  ServeClient& Local() {
    return clients_.size() > 0 ? clients_[0] : clients_.Client("unix:" + socket());
  }
  ServeClient& Remote() {
    if (clients_.size() == 0) Local();
    return clients_.size() > 1 ? clients_[1] : clients_.Client("tcp:" + std::to_string(tcpPort_));
  }

  OnvifAnswer Onvif(const std::string& method, const std::string& camera,
                    const std::string& velocity = "") {
    const std::string command = "timeout 30 node " + std::string(TARVEX_ONVIF_CLIENTS) +
                                "/site_call.js " + std::to_string(onvifPort_) + " admin secret " +
                                method + " profile-" + camera + " " + velocity + " 2>&1";
    OnvifAnswer answer;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return answer;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      answer.out.append(buffer, n);
    answer.ok = ::pclose(pipe) == 0;
    return answer;
  }

  std::vector<HeadFrame> Frames() {
    head_->WaitForOutput("\x01never", 50);
    return HeadFrames(head_->out());
  }
  bool WaitForFrames(const std::function<bool(const std::vector<HeadFrame>&)>& done,
                     int timeoutMs = 20000) {
    for (const auto start = Clock::now(); MsSince(start) < timeoutMs;)
      if (done(Frames())) return true;
    return false;
  }
  static bool MovingAt(const std::vector<HeadFrame>& frames, int address) {
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
      if (frame->address == address) return frame->moving;
    return false;
  }
  static bool NoneMoving(const std::vector<HeadFrame>& frames) {
    for (const SiteCamera& camera : kCameras)
      if (MovingAt(frames, camera.address)) return false;
    return true;
  }
  // Every group of every camera stopped, from frame `from` on.
  static bool EveryGroupStopped(const std::vector<HeadFrame>& frames, size_t from) {
    for (const SiteCamera& camera : kCameras)
      for (int group : {0x80, 0x81, 0x8E}) {
        bool seen = false;
        for (size_t i = from; i < frames.size() && !seen; ++i)
          seen = frames[i].bytes == StopOf(camera.address, group);
        if (!seen) return false;
      }
    return true;
  }

  // Every head set moving: the lobby's from the Unix socket, the yard's
  // over TCP, the gate's through ONVIF.
  void MoveEveryHead() {
    const json detached = {{"op", "command"}, {"detach", true}};
    json lobby = detached, yard = detached;
    lobby.update({{"camera", "lobby"}, {"command", "right"}});
    yard.update({{"camera", "yard"}, {"command", "up"}});
    ASSERT_EQ(Local().Call(lobby).value("result", -1), 0);
    ASSERT_EQ(Remote().Call(yard).value("result", -1), 0);
    const OnvifAnswer moved = Onvif("continuousMove", "gate", "0.5 0");
    ASSERT_TRUE(moved.ok) << moved.out;
    ASSERT_TRUE(WaitForFrames([](const auto& frames) {
      for (const SiteCamera& camera : kCameras)
        if (!MovingAt(frames, camera.address)) return false;
      return true;
    })) << head_->out();
  }
  // After a step: the stop of every group of every camera reached the
  // heads after frame `from`, none moves, and each front end's command
  // reaches its head again.
  void ExpectStoppedAndServing(size_t from) {
    EXPECT_TRUE(WaitForFrames([&](const auto& frames) { return EveryGroupStopped(frames, from); }))
        << head_->out() << server_->err();
    EXPECT_TRUE(NoneMoving(Frames())) << head_->out();
    EXPECT_EQ(Local()
                  .Call({{"op", "command"}, {"camera", "lobby"}, {"command", "recall:3"}})
                  .value("result", -1),
              0);
    EXPECT_EQ(Remote()
                  .Call({{"op", "command"}, {"camera", "yard"}, {"command", "recall:4"}})
                  .value("result", -1),
              0);
    const OnvifAnswer moved = Onvif("continuousMove", "gate", "0 0.5");
    EXPECT_TRUE(moved.ok) << moved.out;
    EXPECT_TRUE(WaitForFrames([](const auto& frames) {
      bool lobby = false, yard = false, gate = false;
      for (const HeadFrame& frame : frames) {
        lobby = lobby || frame.bytes == "EB 01 82 03 00 00 86";
        yard = yard || frame.bytes == "EB 02 82 04 00 00 88";
        gate = gate || (frame.address == 3 && frame.moving && Has(frame.bytes, "EB 03 80 04"));
      }
      return lobby && yard && gate;
    })) << head_->out();
    const OnvifAnswer stopped = Onvif("stop", "gate");
    EXPECT_TRUE(stopped.ok) << stopped.out;
    EXPECT_TRUE(WaitForFrames([](const auto& frames) { return !MovingAt(frames, 3); }))
        << head_->out();
  }
  std::string socket() const { return dir_.path() + "/serve.sock"; }

  TempDir dir_;
  uint16_t linePort_ = 0, tcpPort_ = 0, onvifPort_ = 0;
  int starts_ = 0;
  std::unique_ptr<ToolProcess> head_;
  std::unique_ptr<Ser2net> ser2net_;
  std::unique_ptr<NotifySocket> supervisor_;
  std::unique_ptr<ToolProcess> server_;
  ServeClients clients_;
};

TEST_F(Site, NoCrashKillFreezeOrLostLineLeavesAHeadMoving) {
  {
    SCOPED_TRACE("launch");
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ExpectStoppedAndServing(0);
  }
  {
    SCOPED_TRACE("ser2net restarted while every head moves");
    MoveEveryHead();
    ASSERT_FALSE(HasFatalFailure());
    const size_t before = Frames().size();
    ser2net_->Kill(SIGKILL);
    ser2net_.reset();
    SleepMs(500);
    StartSer2net();
    EXPECT_TRUE(supervisor_->WaitFor("STATUS=", 20000)) << server_->err();
    ExpectStoppedAndServing(before);
  }
  {
    SCOPED_TRACE("the server killed while every head moves, and started again");
    MoveEveryHead();
    ASSERT_FALSE(HasFatalFailure());
    server_->Signal(SIGKILL);
    server_->Wait(10000);
    SleepMs(300);
    EXPECT_FALSE(NoneMoving(Frames())) << "the heads stopped without a server";
    const size_t before = Frames().size();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ExpectStoppedAndServing(before);
  }
  {
    SCOPED_TRACE("the server frozen under a held move, ended by its watchdog and restarted");
    ASSERT_TRUE(supervisor_->WaitFor("WATCHDOG=1", kWatchdogMs)) << "no watchdog ping";
    // A hold longer than a loaded machine's way to the freeze, shorter
    // than the watchdog's time: the head outlives it only because its
    // server is frozen.
    const json held = Local().Call(
        {{"op", "hold"}, {"camera", "lobby"}, {"command", "left"}, {"hold_ms", kWatchdogMs / 2}});
    ASSERT_EQ(held.value("type", ""), "answer") << held;
    ASSERT_TRUE(WaitForFrames([](const auto& frames) { return MovingAt(frames, 1); }))
        << head_->out();
    const auto frozen = Clock::now();
    server_->Signal(SIGSTOP);
    // The supervisor's part: no ping for the watchdog's time ends the
    // server (the service manager's abort, then its kill), and the service
    // starts again.
    // Pings sent before the freeze may still wait in the socket.
    supervisor_->WaitFor("", 200);
    EXPECT_FALSE(supervisor_->WaitFor("WATCHDOG=1", kWatchdogMs)) << "a frozen server pinged";
    EXPECT_TRUE(MovingAt(Frames(), 1)) << "the held move ended without its server";
    const size_t before = Frames().size();
    server_->Signal(SIGKILL);
    server_->Wait(10000);
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitForFrames([&](const auto& frames) {
      return EveryGroupStopped(frames, before);
    })) << head_->out();
    // Within the watchdog's time and a start: generous, the machine is shared.
    EXPECT_LT(MsSince(frozen), kWatchdogMs + 20000);
    ExpectStoppedAndServing(before);
  }
}

}  // namespace
}  // namespace tarvex::testing
