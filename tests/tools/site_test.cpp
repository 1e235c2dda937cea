// SPDX-License-Identifier: Apache-2.0
// The site as an integrator builds it, all on loopback: six heads on one
// bus (one tarvex camera answering every address) behind ser2net's telnet
// (RFC 2217) accepter, and one tarvex serve in front of it, from a
// configuration file, with every front end on at once: JSON lines on the
// Unix socket, on TCP with a token and on the WebSocket of a logged-in
// panel session; ONVIF with users (the npm ONVIF client); MQTT on a
// mosquitto of the test's own. Each front end drives a head of its own and
// two drive one head together, all at the same moment. Then what a site
// lives through, one failure after another (kFailures): after each, judged
// on the heads' own records, no head moves that should not, and every front
// end answers again.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "head_frames.h"
#include "http_connection.h"
#include "mqtt_broker.h"
#include "net_peer.h"
#include "ser2net_process.h"
#include "serve_client.h"
#include "serve_fixture.h"
#include "test_clock.h"
#include "text_search.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

enum class Via { kSocket, kTcp, kWebSocket, kOnvif, kMqtt };

struct SiteCamera {
  const char* name;
  int address;
  Via via;           // the front end that drives it
  bool right;        // its pan's way
  const char* ask;   // what its front end asks when the site is back
  const char* seen;  // that command's frame on the head; "" for ONVIF's tilt
};
// One camera a front end, each answering with a recall (ONVIF with a tilt).
constexpr std::array<SiteCamera, 5> kCameras = {{
    {"lobby", 1, Via::kSocket, true, "recall:3", "EB 01 82 03 00 00 86"},
    {"yard", 2, Via::kTcp, false, "recall:4", "EB 02 82 04 00 00 88"},
    {"dock", 3, Via::kWebSocket, true, "recall:5", "EB 03 82 05 00 00 8A"},
    {"gate", 4, Via::kOnvif, true, "", ""},
    {"roof", 5, Via::kMqtt, false, "recall:6", "EB 05 82 06 00 00 8D"},
}};
// Two front ends on one head at once: the socket pans it, MQTT zooms it.
constexpr SiteCamera kHall = {"hall", 6, Via::kSocket, true, "", ""};
constexpr int kWatchdogMs = 2000;
// Held moves, and timed ones where a front end bounds its moves: longer
// than a loaded machine takes to start them all and freeze the server.
constexpr int kHoldMs = 4000;
// A move asked to last: longer than any step of the test.
constexpr int kLastingMs = 60000;
constexpr char kToken[] = "site-token";
constexpr char kPrefix[] = "tarvex/site/";

// What a front end shows through a failure and after it.
enum class Shows {
  kNothing,       // its connections stay and answer as before
  kDropped,       // its connections end; new ones (a new login) answer
  kLineLost,      // told the line is lost and back; refuses moves meanwhile
  kOffline,       // MQTT: the broker says offline, then the new server online
  kMovesStopped,  // MQTT: its moves stop, the others' go on
};

// One call of the npm ONVIF client; its printed answer, or nothing with
// `ok` false.
struct OnvifAnswer {
  bool ok = false;
  std::string out;
};

class Site;
struct Failure {
  const char* name;
  bool held;  // the moves before it are holds (or timed) of kHoldMs
  void (Site::*cause)();
  void (Site::*mend)();
  Shows json;   // the socket, TCP and the panel's WebSocket
  Shows onvif;  // each call a connection of its own
  Shows mqtt;
  // Once mended the server stops every group of every camera (a new
  // process, or the line back), whatever moved.
  bool stopsEveryGroup;
};

class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(TARVEX_ONVIF_CLIENTS) + "/node_modules/onvif"))
      GTEST_SKIP() << "no npm onvif client: run scripts/setup.sh";
    if (!MosquittoInstalled())
      GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed: run scripts/setup.sh";
    for (uint16_t* port : {&linePort_, &tcpPort_, &onvifPort_, &httpPort_}) *port = FreePort();
    broker_ = std::make_unique<Broker>(dir_.path(), false);
    ASSERT_TRUE(broker_->Watch(std::string(kPrefix) + "#")) << broker_->Logs();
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
      // Its normal end, after every failure it lived through.
      EXPECT_EQ(server_->Wait(15000).status, 0) << ServerLog();
    }
    clients_.CheckAndClose();
    // MQTT's answers and states are the JSON protocol's records.
    if (broker_)
      for (const std::string& line : broker_->SeenAfter(0)) {
        const std::string topic = line.substr(0, line.find(' '));
        const std::string payload = line.substr(topic.size() + 1);
        if (!std::regex_search(topic, std::regex("/(result|state)$"))) continue;
        for (const std::string& problem : CheckServeRecord(payload))
          ADD_FAILURE() << line << ": " << problem;
      }
  }

  void WriteFiles() {
    const std::string users = dir_.path() + "/users";
    std::ofstream(users) << "admin:secret\n";
    ::chmod(users.c_str(), 0600);
    std::ofstream(dir_.path() + "/token") << kToken << "\n";
    std::ofstream config(dir_.path() + "/serve.ini");
    config << "[serve]\nport = rfc2217://127.0.0.1:" << linePort_ << "\nsocket = " << socket()
           << "\nlisten = 127.0.0.1:" << tcpPort_ << "\ntoken_file = " << dir_.path()
           << "/token\nhold_ms = 250\nconnect_timeout = 2\n"
           << "\n[onvif]\naddress = 127.0.0.1:" << onvifPort_ << "\nusers = " << users
           << "\ndiscovery = no\n"
           << "\n[http]\naddress = 127.0.0.1:" << httpPort_ << "\n"
           << "\n[mqtt]\nbroker = " << broker_->url()
           << "\nname = site\nmove_life = " << kLastingMs / 1000 << "\n";
    std::vector<SiteCamera> all(kCameras.begin(), kCameras.end());
    all.push_back(kHall);
    for (size_t i = 0; i < all.size(); ++i)
      config << "\n[camera " << all[i].name << "]\nid = " << 5 + i
             << "\naddress = " << all[i].address << "\n";
  }

 public:
  // The failures' causes and mends, for kFailures.
  void StartSer2net() {
    ser2net_ = std::make_unique<Ser2net>("telnet(rfc2217),tcp", dir_.path() + "/line", "9600n81",
                                         linePort_);
    ASSERT_TRUE(ser2net_->running()) << "ser2net did not start (scripts/setup.sh installs it)";
  }
  void StopSer2net() { ser2net_.reset(); }
  void StopBroker() { broker_->Stop(SIGKILL); }
  void StartBroker() { ASSERT_TRUE(broker_->Start()) << broker_->Logs(); }

  // The server as its unit starts it: from the configuration, under a
  // watchdog, in a working folder of its own; then its clients connect.
  void StartServer() {
    supervisor_ =
        std::make_unique<NotifySocket>(dir_.path() + "/notify-" + std::to_string(++starts_));
    ASSERT_TRUE(supervisor_->ok());
    ::setenv("NOTIFY_SOCKET", supervisor_->path().c_str(), 1);
    ::setenv("WATCHDOG_USEC", std::to_string(kWatchdogMs * 1000).c_str(), 1);
    server_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"serve", "--config", dir_.path() + "/serve.ini"}, -1, dir_.path());
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(supervisor_->WaitFor("READY=1", 20000)) << ServerLog();
    clients_.CheckAndClose();
    socket_ = &clients_.Subscribed("unix:" + socket());
    tcp_ = &clients_.Client("tcp:" + std::to_string(tcpPort_));
    EXPECT_EQ(Ask(*tcp_, {{"op", "subscribe"}}).value("type", ""), "answer");
    ConnectPage();
    ASSERT_FALSE(HasFatalFailure());
    // Commands over MQTT are taken once the server is on the broker.
    ExpectOnline();
  }
  void KillServer() {
    server_->Signal(SIGKILL);
    server_->Wait(10000);
  }
  // Frozen for longer than the watchdog's time and the holds' (counted
  // from their asking): none of its pings come, no hold ends.
  void Freeze() {
    ASSERT_TRUE(supervisor_->WaitFor("WATCHDOG=1", kWatchdogMs)) << "no watchdog ping";
    ASSERT_TRUE(EveryHeadMoves(Frames())) << "the holds ended before the freeze: " << Logs();
    server_->Signal(SIGSTOP);
    // Pings sent before the freeze may still wait in the socket.
    supervisor_->WaitFor("", 200);
    const long long left = kHoldMs + 500 - MsSince(movesAsked_);
    EXPECT_FALSE(supervisor_->WaitFor("WATCHDOG=1", std::max<long long>(kWatchdogMs, left)))
        << "a frozen server pinged";
  }
  void Thaw() {
    server_->Signal(SIGCONT);
    EXPECT_TRUE(supervisor_->WaitFor("WATCHDOG=1", kWatchdogMs)) << "no ping after the freeze";
  }
  // The supervisor's part: no ping for the watchdog's time ends the
  // server (the service manager's abort, then its kill).
  void FreezeUntilKilled() {
    Freeze();
    KillServer();
  }

 protected:
  // The panel as a browser opens it: a login, then the WebSocket with the
  // session's cookie and the page's Origin. A restarted server has
  // forgotten the last session (they live in memory): the page logs in
  // again.
  void ConnectPage() {
    if (!session_.empty()) {
      const ServeClient& old = clients_.Try("ws:" + std::to_string(httpPort_), PageHeaders());
      EXPECT_EQ(old.handshakeStatus(), 401) << "a session outlived its server";
    }
    HttpConnection http(httpPort_);
    const std::string form = "user=admin&password=secret";
    http.Write(
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(form.size()) + "\r\n\r\n" + form);
    const Answer login = http.Read(false, 10000);
    std::smatch id;
    const std::string cookie =
        login.headers.count("set-cookie") ? login.headers.at("set-cookie") : "";
    ASSERT_EQ(login.status, 204) << login.body;
    ASSERT_TRUE(std::regex_search(cookie, id, std::regex("^tarvex_session=([0-9a-f]+);")))
        << cookie;
    session_ = id[1];
    page_ = &clients_.Try("ws:" + std::to_string(httpPort_), PageHeaders());
    ASSERT_TRUE(page_->webSocket()) << "status " << page_->handshakeStatus();
    EXPECT_EQ(page_->Call({{"op", "subscribe"}}).value("type", ""), "answer");
  }
  std::string PageHeaders() const {
    return "Cookie: tarvex_session=" + session_ +
           "\r\nOrigin: http://127.0.0.1:" + std::to_string(httpPort_) + "\r\n";
  }

  // --- the front ends ------------------------------------------------------

  ServeClient& Client(Via via) {
    return via == Via::kSocket ? *socket_ : via == Via::kTcp ? *tcp_ : *page_;
  }
  json Ask(ServeClient& client, json request) {
    if (&client == tcp_) request["token"] = kToken;
    return client.Call(std::move(request));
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
  // A command published to a camera's topic, and its answer from the
  // result topic ("" when none came).
  std::string Mqtt(const std::string& camera, const std::string& payload) {
    const std::string topic = std::string(kPrefix) + camera;
    const size_t mark = broker_->Mark();
    if (!broker_->Publish(topic + "/command", payload)) return "";
    return broker_->WaitFor(mark, topic + "/result", "", 10000);
  }
  // What the front end says to a request of the JSON protocol (without
  // `camera`, which `camera` names): "" when it was carried out, else why
  // not. ONVIF takes only moves and stops.
  std::string Request(Via via, const SiteCamera& camera, json request) {
    if (via == Via::kMqtt) {
      // A lone command as a building system sends it: its words.
      const bool words = request.size() == 2 && request.value("op", "") == "command";
      const std::string answer =
          Mqtt(camera.name, words ? request.value("command", "") : request.dump());
      return Has(answer, "\"type\":\"answer\"") ? "" : "MQTT: " + answer;
    }
    if (via == Via::kOnvif) {
      const std::string op = request.value("op", "");
      const OnvifAnswer answer =
          op == "stop" ? Onvif("stop", camera.name)
                       : Onvif("continuousMove", camera.name,
                               std::string(camera.right ? "0.5" : "-0.5") + " 0 " +
                                   std::to_string(request.value("hold_ms", kLastingMs)));
      return answer.ok ? "" : "ONVIF: " + answer.out;
    }
    request["camera"] = camera.name;
    const json answer = Ask(Client(via), request);
    return answer.value("type", "") == "answer" ? "" : answer.dump();
  }
  // Its front end's move of the camera: a hold (or a timed move) of
  // kHoldMs, or one that lasts until stopped. The socket's outlive their
  // client, as `tarvex send` asks; the others' are their clients'.
  json MoveOf(const SiteCamera& camera, bool held, const char* word) {
    if (held) return {{"op", "hold"}, {"command", word}, {"hold_ms", kHoldMs}};
    json move = {{"op", "command"}, {"command", word}};
    if (camera.via == Via::kSocket) move["detach"] = true;
    return move;
  }
  // Every front end's moves at the same moment, each from a thread of its
  // own: the five heads pan, the hall pans (the socket) and zooms (MQTT).
  void MoveEveryHead(bool held) {
    movesAsked_ = Clock::now();
    const size_t from = Frames().size();
    std::vector<std::string> refused(kCameras.size() + 2);
    std::vector<std::thread> senders;
    for (size_t i = 0; i < kCameras.size(); ++i)
      senders.emplace_back([&, i] {
        const SiteCamera& camera = kCameras[i];
        refused[i] =
            Request(camera.via, camera, MoveOf(camera, held, camera.right ? "right" : "left"));
        // One client is one thread's.
        if (camera.via == Via::kSocket)
          refused[kCameras.size()] = Request(Via::kSocket, kHall, MoveOf(kHall, held, "right"));
      });
    senders.emplace_back([&] {
      SiteCamera zoomed = kHall;
      zoomed.via = Via::kMqtt;
      refused[kCameras.size() + 1] = Request(Via::kMqtt, zoomed, MoveOf(zoomed, held, "zoom-in"));
    });
    for (std::thread& sender : senders) sender.join();
    for (const std::string& why : refused) EXPECT_EQ(why, "");
    ASSERT_TRUE(WaitForFrames([&](const auto& frames) {
      return EveryHeadMoves(frames) && Zoomed(frames, from);
    })) << Logs();
  }

  // --- the heads' own records ------------------------------------------------

  std::vector<HeadFrame> Frames() {
    head_->WaitForOutput("\x01never", 50);
    return HeadFrames(head_->out());
  }
  // The ends of the head's records and the server's log, for a failure.
  std::string Logs() {
    const std::string& out = head_->out();
    size_t at = out.size();
    for (int lines = 0; lines < 40 && at > 0; ++lines) at = out.rfind('\n', at - 1);
    return "head:\n" + out.substr(at == std::string::npos ? 0 : at) + "\n" + ServerLog();
  }
  bool WaitForFrames(const std::function<bool(const std::vector<HeadFrame>&)>& done,
                     int timeoutMs = 20000) {
    for (const auto start = Clock::now(); MsSince(start) < timeoutMs;)
      if (done(Frames())) return true;
    return false;
  }
  static std::vector<std::string> MotionsAt(const std::vector<HeadFrame>& frames, int address) {
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
      if (frame->address == address) return frame->motions;
    return {};
  }
  static bool Pans(const std::vector<HeadFrame>& frames, const SiteCamera& camera) {
    const std::vector<std::string> motions = MotionsAt(frames, camera.address);
    return std::find(motions.begin(), motions.end(), camera.right ? "pan right" : "pan left") !=
           motions.end();
  }
  // Each head pans its own way. The hall's zoom reaches its end by itself
  // within a few seconds: Zoomed() tells its start.
  static bool EveryHeadMoves(const std::vector<HeadFrame>& frames) {
    for (const SiteCamera& camera : kCameras)
      if (!Pans(frames, camera)) return false;
    return Pans(frames, kHall);
  }
  static bool Zoomed(const std::vector<HeadFrame>& frames, size_t from) {
    for (size_t i = from; i < frames.size(); ++i)
      if (frames[i].address == kHall.address && Has(frames[i].bytes, "EB 06 81 10")) return true;
    return false;
  }
  static bool Stopped(const std::vector<HeadFrame>& frames, size_t from, int address, int group) {
    for (size_t i = from; i < frames.size(); ++i)
      if (frames[i].bytes == StopOf(address, group)) return true;
    return false;
  }
  static bool NoneMoving(const std::vector<HeadFrame>& frames) {
    for (const SiteCamera& camera : kCameras)
      if (!MotionsAt(frames, camera.address).empty()) return false;
    return MotionsAt(frames, kHall.address).empty();
  }
  // The stop of each group the moves set going, from frame `from` on.
  static bool MovesStopped(const std::vector<HeadFrame>& frames, size_t from) {
    for (const SiteCamera& camera : kCameras)
      if (!Stopped(frames, from, camera.address, 0x80)) return false;
    return Stopped(frames, from, kHall.address, 0x80) && Stopped(frames, from, kHall.address, 0x81);
  }
  static bool EveryGroupStopped(const std::vector<HeadFrame>& frames, size_t from) {
    std::vector<int> addresses = {kHall.address};
    for (const SiteCamera& camera : kCameras) addresses.push_back(camera.address);
    for (int address : addresses)
      for (int group : {0x80, 0x81, 0x8E})
        if (!Stopped(frames, from, address, group)) return false;
    return true;
  }

  // --- what each front end shows -------------------------------------------

  void ExpectOnline() {
    bool online = false;
    for (const auto start = Clock::now(); !online && MsSince(start) < 20000;)
      online = broker_->Retained(std::string(kPrefix) + "status") == "online\n";
    EXPECT_TRUE(online) << ServerLog() << broker_->Logs();
  }
  // While the failure lasts, and once mended.
  void ExpectDuring(const Failure& failure, size_t from, size_t mark) {
    if (failure.mqtt == Shows::kMovesStopped) MqttMovesStopped(from);
    HeadsGoOn(failure.mqtt == Shows::kMovesStopped);
    JsonDuring(failure.json);
    if (failure.onvif == Shows::kLineLost) {
      EXPECT_NE(Request(Via::kOnvif, kCameras[3], MoveOf(kCameras[3], false, "")), "")
          << "ONVIF moved on a lost line";
    }
    MqttDuring(failure.mqtt, mark);
  }
  void ExpectAfter(const Failure& failure, size_t from, size_t mark) {
    for (Via via : {Via::kSocket, Via::kTcp, Via::kWebSocket}) {
      if (failure.json != Shows::kLineLost) break;
      EXPECT_TRUE(Client(via).NextEvent("line", 20000).value("up", false)) << "no line back";
    }
    MqttAfter(failure.mqtt, from, mark);
    if (failure.stopsEveryGroup) {
      EXPECT_TRUE(WaitForFrames([&](const auto& frames) {
        return EveryGroupStopped(frames, from);
      })) << Logs();
    }
    EXPECT_TRUE(WaitForFrames([&](const auto& frames) { return MovesStopped(frames, from); }))
        << Logs();
    EXPECT_TRUE(NoneMoving(Frames())) << Logs();
  }
  // Nobody else stops a head meanwhile: not a dead, frozen or cut-off
  // server, nor one whose broker went.
  void HeadsGoOn(bool butMqtts) {
    SleepMs(300);
    const std::vector<HeadFrame> frames = Frames();
    for (const SiteCamera& camera : kCameras) {
      if (butMqtts && camera.via == Via::kMqtt) continue;
      EXPECT_TRUE(Pans(frames, camera)) << camera.name << " stopped: " << Logs();
    }
    EXPECT_TRUE(Pans(frames, kHall)) << "the hall's pan stopped";
  }
  void MqttMovesStopped(size_t from) {
    EXPECT_TRUE(WaitForFrames([&](const auto& frames) {
      return Stopped(frames, from, 5, 0x80) && Stopped(frames, from, kHall.address, 0x81);
    })) << "a move over MQTT outlived the broker: "
        << Logs();
    EXPECT_TRUE(server_->WaitForOutput("the moves started over MQTT stopped", 5000, true));
  }
  void JsonDuring(Shows shows) {
    for (Via via : {Via::kSocket, Via::kTcp, Via::kWebSocket}) {
      ServeClient& client = Client(via);
      if (shows == Shows::kDropped) {
        std::string line;
        while (client.ReadLine(&line, 5000)) {
        }
        EXPECT_TRUE(client.closedByServer()) << "a client of a dead server was not told";
      } else if (shows == Shows::kLineLost) {
        EXPECT_FALSE(client.NextEvent("line", 10000).value("up", true)) << "no line lost";
        EXPECT_TRUE(Has(Request(via, kCameras[0], MoveOf(kCameras[0], false, "up")), "line_lost"));
      }
    }
  }
  void MqttDuring(Shows shows, size_t mark) {
    const std::string prefix = kPrefix;
    if (shows == Shows::kLineLost) {
      EXPECT_NE(broker_->WaitFor(mark, prefix + "roof/state", "\"motion_known\":false", 10000), "");
      EXPECT_TRUE(
          Has(Request(Via::kMqtt, kCameras[4], MoveOf(kCameras[4], false, "up")), "line_lost"));
    } else if (shows == Shows::kOffline) {
      EXPECT_NE(broker_->WaitFor(mark, prefix + "status", "offline", 10000), "")
          << "the broker did not say the server died: " << broker_->Logs();
    }
  }
  void MqttAfter(Shows shows, size_t from, size_t mark) {
    const std::string prefix = kPrefix;
    const std::vector<std::string> seen = broker_->SeenAfter(mark);
    const auto offline = std::find(seen.begin(), seen.end(), prefix + "status offline");
    switch (shows) {
      case Shows::kLineLost:
        EXPECT_NE(broker_->WaitFor(mark, prefix + "roof/state", "\"motion_known\":true", 20000),
                  "");
        break;
      case Shows::kOffline:
        EXPECT_NE(std::find(offline, seen.end(), prefix + "status online"), seen.end())
            << "no online after the offline: " << broker_->Logs();
        break;
      case Shows::kNothing:
        EXPECT_EQ(offline, seen.end()) << "the server left the broker";
        break;
      case Shows::kMovesStopped:
        ExpectOnline();
        OthersWentOn(from);
        break;
      case Shows::kDropped:
        break;
    }
  }
  // The moves of every front end but MQTT went on through it all; then
  // each stops its own.
  void OthersWentOn(size_t from) {
    HeadsGoOn(true);
    EXPECT_FALSE(Stopped(Frames(), from, kHall.address, 0x80)) << "the hall's pan was stopped";
    StopEachByItsFrontEnd();
  }
  void StopEachByItsFrontEnd() {
    for (const SiteCamera& camera : kCameras)
      EXPECT_EQ(Request(camera.via, camera, {{"op", "stop"}}), "") << camera.name;
    EXPECT_EQ(Request(Via::kSocket, kHall, {{"op", "stop"}}), "");
  }
  // Each front end's command reaches its head, and the head is still again.
  void ExpectServing() {
    const size_t from = Frames().size();
    for (const SiteCamera& camera : kCameras) {
      if (camera.via == Via::kOnvif) continue;
      EXPECT_EQ(Request(camera.via, camera, {{"op", "command"}, {"command", camera.ask}}), "")
          << camera.name;
    }
    const OnvifAnswer moved = Onvif("continuousMove", "gate", "0 0.5");
    EXPECT_TRUE(moved.ok) << moved.out;
    EXPECT_TRUE(WaitForFrames([&](const auto& frames) {
      std::vector<bool> seen(kCameras.size());
      for (size_t i = from; i < frames.size(); ++i)
        for (size_t c = 0; c < kCameras.size(); ++c) {
          const SiteCamera& camera = kCameras[c];
          seen[c] = seen[c] || (camera.via == Via::kOnvif
                                    ? frames[i].moving && Has(frames[i].bytes, "EB 04 80 04")
                                    : frames[i].bytes == camera.seen);
        }
      return std::find(seen.begin(), seen.end(), false) == seen.end();
    })) << Logs();
    const OnvifAnswer stopped = Onvif("stop", "gate");
    EXPECT_TRUE(stopped.ok) << stopped.out;
    EXPECT_TRUE(WaitForFrames([](const auto& frames) { return MotionsAt(frames, 4).empty(); }))
        << Logs();
  }

  // Every front end on the hall's head at the same moment, each panning it
  // its own way: each is answered, the frames reach the head whole, and one
  // stop leaves it still, with nothing left to start it again.
  void EveryFrontEndOnOneHead() {
    std::vector<std::string> refused(kCameras.size());
    std::vector<std::thread> senders;
    for (size_t i = 0; i < kCameras.size(); ++i)
      senders.emplace_back([&, i] {
        SiteCamera hall = kHall;
        hall.via = kCameras[i].via;
        hall.right = i % 2 == 0;
        refused[i] = Request(hall.via, hall, MoveOf(hall, false, hall.right ? "right" : "left"));
      });
    for (std::thread& sender : senders) sender.join();
    for (const std::string& why : refused) EXPECT_EQ(why, "");
    EXPECT_TRUE(WaitForFrames([](const auto& frames) {
      return !MotionsAt(frames, kHall.address).empty();
    })) << Logs();
    const json cameras = Ask(*socket_, {{"op", "cameras"}});
    for (const json& camera : cameras.value("cameras", json::array())) {
      if (camera.value("camera", "") != kHall.name) continue;
      EXPECT_EQ(camera.at("moving"), json::array({"move"})) << cameras;
    }
    EXPECT_EQ(Request(Via::kOnvif, kHall, {{"op", "stop"}}), "");
    EXPECT_TRUE(WaitForFrames([](const auto& frames) {
      return MotionsAt(frames, kHall.address).empty();
    })) << Logs();
    SleepMs(500);
    EXPECT_TRUE(MotionsAt(Frames(), kHall.address).empty()) << "a stopped head moved again";
    EXPECT_EQ(Ask(*page_, {{"op", "cameras"}}).dump().find("\"moving\":[\"move"),
              std::string::npos);
    EXPECT_FALSE(Has(head_->out(), "line_fault")) << "frames met on the line: " << head_->out();
  }

  void Live(const Failure& failure) {
    MoveEveryHead(failure.held);
    ASSERT_FALSE(HasFatalFailure());
    const size_t from = Frames().size();
    const size_t mark = broker_->Mark();
    (this->*failure.cause)();
    ASSERT_FALSE(HasFatalFailure());
    ExpectDuring(failure, from, mark);
    (this->*failure.mend)();
    ASSERT_FALSE(HasFatalFailure());
    ExpectAfter(failure, from, mark);
    ExpectServing();
  }

  // The server's log so far, read up to now.
  std::string ServerLog() {
    server_->WaitForOutput("\x01never", 50, true);
    return "server:\n" + server_->err();
  }
  std::string socket() const { return dir_.path() + "/serve.sock"; }

  TempDir dir_;
  uint16_t linePort_ = 0, tcpPort_ = 0, onvifPort_ = 0, httpPort_ = 0;
  int starts_ = 0;
  std::string session_;
  Clock::time_point movesAsked_;
  std::unique_ptr<Broker> broker_;
  std::unique_ptr<ToolProcess> head_;
  std::unique_ptr<Ser2net> ser2net_;
  std::unique_ptr<NotifySocket> supervisor_;
  std::unique_ptr<ToolProcess> server_;
  ServeClients clients_;
  ServeClient* socket_ = nullptr;
  ServeClient* tcp_ = nullptr;
  ServeClient* page_ = nullptr;
};

// Each failure in turn, with every head moving when it comes.
const Failure kFailures[] = {
    {"the server killed (kill -9) and started again", false, &Site::KillServer, &Site::StartServer,
     Shows::kDropped, Shows::kNothing, Shows::kOffline, true},
    {"the line lost (ser2net stopped) and back", false, &Site::StopSer2net, &Site::StartSer2net,
     Shows::kLineLost, Shows::kLineLost, Shows::kLineLost, true},
    {"the broker lost and back", false, &Site::StopBroker, &Site::StartBroker, Shows::kNothing,
     Shows::kNothing, Shows::kMovesStopped, false},
    {"the server frozen past its watchdog under holds, then let go", true, &Site::Freeze,
     &Site::Thaw, Shows::kNothing, Shows::kNothing, Shows::kNothing, false},
    {"the server frozen under holds, killed by its watchdog and restarted", true,
     &Site::FreezeUntilKilled, &Site::StartServer, Shows::kDropped, Shows::kNothing,
     Shows::kOffline, true},
};

TEST_F(Site, NoCrashKillFreezeOrLostLineLeavesAHeadMoving) {
  {
    SCOPED_TRACE("launch");
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ExpectServing();
  }
  {
    SCOPED_TRACE("every front end on one head at once");
    EveryFrontEndOnOneHead();
  }
  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    Live(failure);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tarvex::testing
