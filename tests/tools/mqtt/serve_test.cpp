// SPDX-License-Identifier: Apache-2.0
// tarvex serve on an MQTT broker: mosquitto started here on a free loopback
// port with a configuration of its own, mosquitto_pub and mosquitto_sub as
// the clients, tarvex camera as the line; each step checked on the head's
// own state. Skipped where mosquitto is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "head_frames.h"
#include "mqtt_broker.h"
#include "test_clock.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

// A head on a pseudo-terminal line, two cameras a (1) and b (2) on it, and
// the server on `broker` as line1, plain moves living 1 s.
class MqttServe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
  }
  void Begin(bool password = false, const std::string& mqttKeys = "", bool tls = false,
             const std::string& brokerConf = "") {
    broker_ = std::make_unique<Broker>(dir_.path(), password, tls, brokerConf);
    StartLine(broker_->url(), mqttKeys);
    StartServer(password ? "" : "MQTT: connected");
    // Subscribed once its status is out: the broker takes a client's
    // packets in order.
    if (password) return;
    ASSERT_TRUE(broker_->WaitRetained("tarvex/line1/status", "online"));
  }
  // The head on the line `line`, and the server's configuration for a
  // broker at `url`.
  void StartLine(const std::string& url, const std::string& mqttKeys,
                 const std::string& line = "line") {
    head_ = std::make_unique<ToolProcess>(std::vector<std::string>{
        "--json", "camera", "--pty", "--link", dir_.path() + "/" + line, "--for", "120"});
    ASSERT_TRUE(head_->WaitForOutput("\"type\":\"camera\"", 10000));
    std::ofstream ini(dir_.path() + "/serve.ini");
    ini << "[serve]\nport = " << dir_.path() << "/" << line
        << "\nsocket = none\n\n[mqtt]\nbroker = " << url << "\nname = line1\nmove_life = 1\n"
        << mqttKeys << "\n[camera a]\nid = 1\naddress = 1\n\n[camera b]\nid = 2\naddress = 2\n";
  }
  void StartServer(const std::string& waitFor) {
    server_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"serve", "--config", dir_.path() + "/serve.ini", "--listen",
                                 "127.0.0.1:0"},
        -1, dir_.path());
    if (waitFor.empty()) return;
    ASSERT_TRUE(server_->WaitForOutput(waitFor, 10000, true)) << server_->err();
  }
  std::vector<HeadFrame> Frames() {
    head_->WaitForOutput("\x01never", 50);
    return HeadFrames(head_->out());
  }
  // Whether the head at `address` moves after its last frame.
  bool Moving(int address) {
    bool moving = false;
    for (const HeadFrame& frame : Frames())
      if (frame.address == address) moving = frame.moving;
    return moving;
  }
  // Waits until the head at `address` moves (or not); false when it does
  // not within timeoutMs.
  bool WaitMoving(int address, bool moving, int timeoutMs) {
    for (const auto start = Clock::now();
         Clock::now() - start < std::chrono::milliseconds(timeoutMs); SleepMs(50))
      if (Moving(address) == moving) return true;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<Broker> broker_;
  std::unique_ptr<ToolProcess> head_;
  std::unique_ptr<ToolProcess> server_;
};

TEST_F(MqttServe, StatusAndStateAreRetained) {
  Begin();
  EXPECT_TRUE(broker_->WaitRetained("tarvex/line1/status", "online"));
  const auto state = nlohmann::json::parse(broker_->Retained("tarvex/line1/a/state"));
  EXPECT_EQ(state.value("event", ""), "state");
  EXPECT_EQ(state.value("camera", ""), "a");
  EXPECT_TRUE(state.at("moving").empty());
}

TEST_F(MqttServe, TimedCommandMovesTheHeadAndItsStopEndsIt) {
  Begin();
  const std::string answer =
      broker_->Capture({"-t", "tarvex/line1/a/result", "-C", "1", "-W", "5"},
                       [&] { broker_->Publish("tarvex/line1/a/command", "up@600ms"); });
  const auto record = nlohmann::json::parse(answer);
  EXPECT_EQ(record.value("type", ""), "answer") << answer;
  EXPECT_TRUE(WaitMoving(1, true, 3000));
  EXPECT_TRUE(WaitMoving(1, false, 5000)) << "the timed stop did not come";
  EXPECT_EQ(Frames().back().bytes, StopOf(1, 0x80));
  EXPECT_FALSE(Moving(2)) << "camera b moved";
}

TEST_F(MqttServe, PlainMoveEndsAtItsBoundedLife) {
  Begin();
  const auto start = Clock::now();
  broker_->Publish("tarvex/line1/b/command", R"({"op":"command","command":"left"})");
  ASSERT_TRUE(WaitMoving(2, true, 3000));
  SleepMs(300);
  EXPECT_TRUE(Moving(2)) << "stopped before its life of 1 s";
  EXPECT_TRUE(WaitMoving(2, false, 5000)) << "a plain move outlived its life";
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(MqttServe, AnswersOnTheResponseTopicWithItsCorrelationData) {
  Begin();
  const std::string out =
      broker_->Capture({"-V", "5", "-t", "reply/here", "-C", "1", "-W", "5", "-F", "%D %p"}, [&] {
        broker_->Publish("tarvex/line1/a/command", "nonsense",
                         {"-V", "5", "-D", "publish", "response-topic", "reply/here", "-D",
                          "publish", "correlation-data", "ask-42"});
      });
  ASSERT_EQ(out.rfind("ask-42 ", 0), 0u) << out;
  const auto record = nlohmann::json::parse(out.substr(7));
  EXPECT_EQ(record.value("type", ""), "error");
  EXPECT_NE(record.value("message", "").find("nonsense"), std::string::npos) << out;
}

TEST_F(MqttServe, UnknownCameraIsRefused) {
  Begin();
  const std::string out =
      broker_->Capture({"-t", "tarvex/line1/hall/result", "-C", "1", "-W", "5"},
                       [&] { broker_->Publish("tarvex/line1/hall/command", "up"); });
  EXPECT_NE(out.find("no camera 'hall'"), std::string::npos) << out;
}

TEST_F(MqttServe, KilledServerIsOfflineAndItsSuccessorStopsTheHeads) {
  Begin(false, "move_life = 30\n");
  broker_->Publish("tarvex/line1/a/command", "right");
  ASSERT_TRUE(WaitMoving(1, true, 3000));
  server_->Signal(SIGKILL);
  server_->Wait(5000);
  // The broker gives the last will after one and a half keep-alives at
  // most; a dropped socket at once.
  EXPECT_TRUE(broker_->WaitRetained("tarvex/line1/status", "offline"));
  StartServer("MQTT: connected");
  EXPECT_TRUE(broker_->WaitRetained("tarvex/line1/status", "online"));
  EXPECT_TRUE(WaitMoving(1, false, 5000)) << "the restarted server left the head moving";
}

TEST_F(MqttServe, LostBrokerStopsItsMovesAndIsReconnected) {
  Begin(false, "move_life = 30\n");
  broker_->Publish("tarvex/line1/a/command", "down");
  ASSERT_TRUE(WaitMoving(1, true, 3000));
  broker_->Stop();
  EXPECT_TRUE(WaitMoving(1, false, 5000)) << "a move over MQTT outlived the broker connection";
  EXPECT_TRUE(server_->WaitForOutput("the moves started over MQTT stopped", 5000, true));
  EXPECT_TRUE(server_->WaitForOutput("camera a: move stopped, the MQTT broker connection was lost",
                                     5000, true))
      << server_->err();
  // No persistence: what the new broker retains the server published again.
  broker_->Start();
  EXPECT_TRUE(broker_->WaitRetained("tarvex/line1/status", "online")) << server_->err();
  EXPECT_NE(broker_->Retained("tarvex/line1/b/state").find("\"camera\":\"b\""), std::string::npos);
}

TEST_F(MqttServe, DiscoveryShowsTheCamerasAndFollowsThePresets) {
  Begin();
  const std::string buttons = "homeassistant/button/tarvex_line1_a/";
  const auto up = nlohmann::json::parse(broker_->Retained(buttons + "up/config"));
  EXPECT_EQ(up.at("device").at("via_device"), "tarvex_line1");
  EXPECT_NE(broker_->Retained("homeassistant/binary_sensor/tarvex_line1/status/config"), "");
  // Pressed as Home Assistant presses it: the button's payload on its topic.
  broker_->Publish(up.at("command_topic"), up.at("payload_press"));
  EXPECT_TRUE(WaitMoving(1, true, 3000));
  EXPECT_TRUE(WaitMoving(1, false, 3000));

  broker_->Publish("tarvex/line1/a/command", R"({"op":"command","command":"26:5","name":"Gate"})");
  std::string preset;
  for (int i = 0; i < 50 && preset.empty(); ++i)
    preset = broker_->Retained(buttons + "preset_5/config");
  ASSERT_NE(preset, "") << "no button for the stored preset";
  EXPECT_EQ(nlohmann::json::parse(preset).at("name"), "Gate");
  broker_->Publish("tarvex/line1/a/command", "27:5");
  EXPECT_TRUE(broker_->WaitRetained(buttons + "preset_5/config", ""))
      << "the forgotten preset's button stayed";
}

TEST_F(MqttServe, WhatWentWhileTheServerWasAwayIsRemovedOnItsReturn) {
  Begin();
  const std::string buttons = "homeassistant/button/tarvex_line1_a/";
  broker_->Publish("tarvex/line1/a/command", R"({"op":"command","command":"26:5","name":"Gate"})");
  std::string preset;
  for (int i = 0; i < 50 && preset.empty(); ++i)
    preset = broker_->Retained(buttons + "preset_5/config");
  ASSERT_NE(preset, "") << "no button for the stored preset";
  server_->Signal(SIGTERM);
  ASSERT_EQ(server_->Wait(10000).status, 0) << "the server did not stop";
  // Away: the preset forgotten in the book, camera b taken out of the
  // configuration; left on the broker, an entity of an earlier run and one
  // of another server under a like id.
  std::ofstream(dir_.path() + "/presets.json") << R"({"cameras": {"a": {"presets": {}}}})";
  std::ofstream(dir_.path() + "/serve.ini")
      << "[serve]\nport = " << dir_.path()
      << "/line\nsocket = none\n\n[mqtt]\nbroker = " << broker_->url()
      << "\nname = line1\n\n[camera a]\nid = 1\naddress = 1\n";
  const std::string earlier =
      R"({"name":"Old","unique_id":"x1","availability_topic":"tarvex/line1/status"})";
  const std::string other =
      R"({"name":"Other","unique_id":"x2","availability_topic":"tarvex/line1_a/status"})";
  broker_->Publish(buttons + "preset_9/config", earlier, {"-r"});
  broker_->Publish(buttons + "other/config", other, {"-r"});
  StartServer("MQTT: connected");
  EXPECT_TRUE(broker_->WaitRetained(buttons + "preset_5/config", ""))
      << "the preset forgotten while away kept its button";
  EXPECT_EQ(broker_->Retained(buttons + "preset_9/config"), "") << "an earlier run's entity stayed";
  EXPECT_EQ(broker_->Retained(buttons + "other/config"), other + "\n")
      << "another server's entity was removed";
  EXPECT_NE(broker_->Retained(buttons + "up/config"), "") << "a live entity was removed";
  for (const char* gone : {"button/tarvex_line1_b/up/config", "sensor/tarvex_line1_b/state/config"})
    EXPECT_EQ(broker_->Retained(std::string("homeassistant/") + gone), "")
        << gone << ": the camera taken out kept its entity";
  EXPECT_EQ(broker_->Retained("tarvex/line1/b/state"), "") << "the camera taken out kept its state";
  // preset_5, preset_9 and b's up, down, left, right, stop and state.
  EXPECT_TRUE(server_->WaitForOutput("removed 8 discovery entities", 5000, true)) << server_->err();
}

TEST_F(MqttServe, MqttsWithTheSitesCa) {
  if (!Installed("openssl")) GTEST_SKIP() << "openssl is not installed";
  Begin(false, "ca_file = " + dir_.path() + "/ca.crt\n", true);
  broker_->Publish("tarvex/line1/a/command", "up@300ms");
  EXPECT_TRUE(WaitMoving(1, true, 3000));
  EXPECT_TRUE(WaitMoving(1, false, 3000));
}

TEST_F(MqttServe, TwoLinesOnOneBrokerKeepTheirCamerasApart) {
  Begin();
  // A second line: its own head, and a server named line2 whose camera is
  // also called a.
  const std::string line = dir_.path() + "/line2";
  ToolProcess head({"--json", "camera", "--pty", "--link", line, "--for", "120"});
  ASSERT_TRUE(head.WaitForOutput("\"type\":\"camera\"", 10000));
  const std::string work = dir_.path() + "/two";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  std::ofstream(work + "/serve.ini")
      << "[serve]\nport = " << line << "\nsocket = none\n[mqtt]\nbroker = " << broker_->url()
      << "\nname = line2\n[camera a]\nid = 1\naddress = 1\n";
  ToolProcess second({"serve", "--config", work + "/serve.ini", "--listen", "127.0.0.1:0"}, -1,
                     work);
  ASSERT_TRUE(broker_->WaitRetained("tarvex/line2/status", "online")) << second.err();
  EXPECT_TRUE(broker_->WaitRetained("tarvex/line1/status", "online"));

  broker_->Publish("tarvex/line2/a/command", "up@500ms");
  bool moved = false;
  for (int i = 0; i < 60 && !moved; ++i) {
    head.WaitForOutput("\x01never", 50);
    for (const HeadFrame& frame : HeadFrames(head.out())) moved = moved || frame.moving;
  }
  EXPECT_TRUE(moved) << "line2's head did not move";
  EXPECT_FALSE(Moving(1)) << "line1's camera a moved for line2's command";
  EXPECT_NE(broker_->Retained("homeassistant/button/tarvex_line2_a/up/config"), "");
}

// The sanitizers' server too, which carries commands out many times
// slower than the broker takes them.
constexpr int kBurstPairs = 4999;

TEST_F(MqttServe, TheStopAfterABurstOfTenThousandMovesIsCarriedOut) {
  // Moves that would live 30 s: only the burst's last word, stop, ends
  // them in time.
  Begin(false, "move_life = 30\n");
  const std::string burst = dir_.path() + "/burst.txt";
  {
    std::ofstream out(burst);
    for (int i = 0; i < kBurstPairs; ++i) out << "left\nright\n";
    out << "stop\n";
  }
  const std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker_->port()) +
                              " -q 1 -t tarvex/line1/a/command -l < " + burst;
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(WaitMoving(1, false, 15000)) << "the burst's stop was lost";
  EXPECT_FALSE(server_->WaitForOutput("\x01never", 50, true)) << "the server ended";
}

TEST_F(MqttServe, ABurstTheServerCannotKeepUpWithEndsInItsStops) {
  // Two publishers at once, one a camera; both groups of a, recalls and
  // stores among the moves; a broker that queues less for a client than
  // the server's thread falls behind: only what the server takes at once
  // from the broker is not dropped.
  Begin(false, "move_life = 30\n", false, "max_queued_messages 200\n");
  const std::string a = dir_.path() + "/a.txt";
  const std::string b = dir_.path() + "/b.txt";
  {
    std::ofstream outA(a);
    std::ofstream outB(b);
    for (int i = 0; i < 2000; ++i) {
      outA << "left\nzoom-in\nright\nzoom-out\n" << (i % 500 == 0 ? "recall:4\n" : "");
      outB << "up\ndown\n" << (i % 500 == 0 ? "26:7\n" : "");
    }
    outA << R"({"op":"stop"})"
         << "\n";
    outB << "stop\n";
  }
  const std::string pub = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker_->port()) +
                          " -q 1 -l -t tarvex/line1/";
  const std::string both =
      "(" + pub + "a/command < " + a + " & " + pub + "b/command < " + b + " & wait)";
  ASSERT_EQ(std::system(both.c_str()), 0);
  EXPECT_TRUE(WaitMoving(1, false, 15000)) << "a's stop was lost";
  EXPECT_TRUE(WaitMoving(2, false, 15000)) << "b's stop was lost";
  EXPECT_FALSE(server_->WaitForOutput("\x01never", 50, true)) << "the server ended";
}

TEST_F(MqttServe, WrongPasswordIsLoggedAndRetried) {
  {
    std::ofstream wrong(dir_.path() + "/password");
    wrong << "not-the-secret\n";
  }
  ::chmod((dir_.path() + "/password").c_str(), 0600);
  Begin(true, "user = site\npassword_file = " + dir_.path() + "/password\n");
  const std::string refused = "the broker refused the user name or password";
  ASSERT_TRUE(server_->WaitForOutput(refused, 10000, true)) << server_->err();
  const size_t first = server_->err().find(refused);
  server_->WaitForOutput("\x01never", 4000, true);
  EXPECT_NE(server_->err().find(refused, first + 1), std::string::npos)
      << "not retried: " << server_->err();
}

// A broker of MQTT 3.1.1 only, enough of one for the server: it refuses
// an MQTT 5 CONNECT with `refusal` and closes, takes a 3.1.1 one, answers
// SUBSCRIBE, UNSUBSCRIBE, PUBLISH at QoS 1 and PINGREQ, keeps what the
// server publishes, and passes a message back on a topic the server
// subscribed to by its exact name.
class OldBroker {
 public:
  explicit OldBroker(std::vector<uint8_t> refusal) : refusal_(std::move(refusal)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OldBroker() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // The protocol level of each CONNECT, in order.
  std::vector<int> levels() {
    std::lock_guard<std::mutex> hold(mutex_);
    return levels_;
  }
  // What the server published on `topic`, in order.
  std::vector<std::string> published(const std::string& topic) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    for (const auto& [t, payload] : published_)
      if (t == topic) out.push_back(payload);
    return out;
  }
  // Sends the connected server a message at QoS 0.
  void Send(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> hold(mutex_);
    SendLocked(topic, payload);
  }

 private:
  void Serve() {
    while (!stop_) {
      if (!Readable(listener_)) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        client_ = fd;
        subscribed_.clear();
      }
      while (!stop_ && Packet(fd)) {
      }
      std::lock_guard<std::mutex> hold(mutex_);
      client_ = -1;
      ::close(fd);
    }
  }
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) == 1;
  }
  // Exactly `n` bytes, waiting for them; false at the end or at stop.
  bool ReadAll(int fd, uint8_t* to, size_t n) {
    while (n > 0) {
      if (stop_) return false;
      if (!Readable(fd)) continue;
      const ssize_t got = ::read(fd, to, n);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void Write(const std::vector<uint8_t>& bytes) {
    if (client_ >= 0) (void)!::write(client_, bytes.data(), bytes.size());
  }
  static void Length(std::vector<uint8_t>& out, size_t n) {
    do {
      uint8_t byte = n % 128;
      n /= 128;
      out.push_back(n > 0 ? byte | 0x80 : byte);
    } while (n > 0);
  }
  void SendLocked(const std::string& topic, const std::string& payload) {
    std::vector<uint8_t> out = {0x30};
    Length(out, 2 + topic.size() + payload.size());
    out.push_back(static_cast<uint8_t>(topic.size() >> 8));
    out.push_back(static_cast<uint8_t>(topic.size()));
    out.insert(out.end(), topic.begin(), topic.end());
    out.insert(out.end(), payload.begin(), payload.end());
    Write(out);
  }
  // One packet from the server; false when the connection is to end.
  bool Packet(int fd) {
    uint8_t type = 0;
    if (!ReadAll(fd, &type, 1)) return false;
    size_t length = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t byte = 0;
      if (!ReadAll(fd, &byte, 1)) return false;
      length |= static_cast<size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    std::vector<uint8_t> body(length);
    if (length > 0 && !ReadAll(fd, body.data(), length)) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    auto text = [&](size_t at) {
      const size_t n = static_cast<size_t>(body.at(at) << 8 | body.at(at + 1));
      return std::string(body.begin() + static_cast<long>(at) + 2,
                         body.begin() + static_cast<long>(at + 2 + n));
    };
    switch (type >> 4) {
      case 1: {  // CONNECT: "MQTT", then the level
        const int level = body.at(6);
        levels_.push_back(level);
        if (level != 4) {
          Write(refusal_);
          return false;
        }
        Write({0x20, 0x02, 0x00, 0x00});
        return true;
      }
      case 3: {  // PUBLISH
        const std::string topic = text(0);
        size_t at = 2 + topic.size();
        if ((type >> 1 & 3) == 1) {
          Write({0x40, 0x02, body.at(at), body.at(at + 1)});
          at += 2;
        }
        const std::string payload(body.begin() + static_cast<long>(at), body.end());
        published_.emplace_back(topic, payload);
        if (subscribed_.count(topic) > 0) SendLocked(topic, payload);
        return true;
      }
      case 8: {  // SUBSCRIBE: each filter and its QoS; all granted at QoS 0
        std::vector<uint8_t> out = {0x90};
        std::vector<uint8_t> granted;
        for (size_t at = 2; at < body.size(); at += 3 + text(at).size()) {
          subscribed_.insert(text(at));
          granted.push_back(0);
        }
        Length(out, 2 + granted.size());
        out.insert(out.end(), {body.at(0), body.at(1)});
        out.insert(out.end(), granted.begin(), granted.end());
        Write(out);
        return true;
      }
      case 10:  // UNSUBSCRIBE
        Write({0xB0, 0x02, body.at(0), body.at(1)});
        return true;
      case 12:  // PINGREQ
        Write({0xD0, 0x00});
        return true;
      case 14:  // DISCONNECT
        return false;
      default:
        return true;
    }
  }

  std::vector<uint8_t> refusal_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  int client_ = -1;
  std::set<std::string> subscribed_;
  std::vector<int> levels_;
  std::vector<std::pair<std::string, std::string>> published_;
};

// Needs no mosquitto: its broker is the test's own.
class MqttFallback : public MqttServe {
 protected:
  void SetUp() override {}
};

TEST_F(MqttFallback, ABrokerOfMqtt311IsSpokenToInIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> refusal;
  };
  int lines = 0;
  for (const Case& c : std::vector<Case>{
           {"a 3.1.1 CONNACK: unacceptable protocol version", {0x20, 0x02, 0x00, 0x01}},
           {"an MQTT 5 CONNACK: unsupported protocol version", {0x20, 0x03, 0x00, 0x84, 0x00}},
       }) {
    SCOPED_TRACE(c.what);
    OldBroker broker(c.refusal);
    StartLine(broker.url(), "", "line" + std::to_string(++lines));
    StartServer("MQTT: connected to " + broker.url() + " (MQTT 3.1.1)");
    EXPECT_EQ(broker.levels(), (std::vector<int>{5, 4}));
    for (int i = 0; i < 100 && broker.published("tarvex/line1/status").empty(); ++i) SleepMs(50);
    EXPECT_EQ(broker.published("tarvex/line1/status"), std::vector<std::string>{"online"});
    // Without response topics, the answer goes to the camera's result topic.
    broker.Send("tarvex/line1/a/command", "up@400ms");
    EXPECT_TRUE(WaitMoving(1, true, 3000));
    EXPECT_TRUE(WaitMoving(1, false, 3000));
    for (int i = 0; i < 100 && broker.published("tarvex/line1/a/result").empty(); ++i) SleepMs(50);
    const std::vector<std::string> results = broker.published("tarvex/line1/a/result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(results[0]).value("type", ""), "answer") << results[0];
    EXPECT_FALSE(broker.published("homeassistant/button/tarvex_line1_a/up/config").empty());
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(10000).status, 0);
    head_.reset();
  }
}

}  // namespace
}  // namespace tarvex::testing
