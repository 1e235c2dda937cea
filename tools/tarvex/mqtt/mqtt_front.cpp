// SPDX-License-Identifier: Apache-2.0
// The MQTT front end on the server, through libmosquitto (docs/mqtt.md).
//
// One thread of its own runs the broker's connection: it connects, retries
// with back-off, and carries out each command message through
// ServerAccess, which hands it to the server's thread. The server's thread
// only queues publications (states as they change).
#include "serve/mqtt_front.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "mqtt/discovery.h"
#include "mqtt/mqtt_words.h"
#include "mqtt/order_queue.h"
#include "mqtt/retry_waits.h"
#include "mqtt/waiting_orders.h"
#include "serve/camera_state.h"
#include "serve/state_file.h"
#include "wire/errors.h"
#include "wire/json.h"

namespace tarvex::cli::serve {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace mq = tarvex::cli::mqtt;

constexpr int kKeepAliveSeconds = 30;
// The client whose moves they are: every move started over MQTT, stopped
// together when the broker is lost. Apart from the JSON lines' client
// numbers, which count up from 1.
constexpr uint64_t kOwner = ~uint64_t{0} - 1;
// Long enough for the last will's replacement to reach the broker at
// shutdown, short enough not to hold the server's stop up.
constexpr auto kGoodbyeTime = std::chrono::seconds(2);
// Commands waiting for the server's thread, at most.
constexpr size_t kMaxPending = 256;
// How often the preset book is read for discovery's preset buttons.
constexpr auto kPresetCheck = std::chrono::seconds(2);
// What the server keeps in the working folder for discovery: its serial
// number, made once, so that Home Assistant knows the devices again after
// a restart; and the nodes it published, so that a camera taken out of the
// configuration while it was away still has its entities removed.
const char* const kStateFile = "mqtt-state.json";
// How long the broker may take to hand back its retained discovery
// messages before none is removed.
constexpr auto kLearnTime = std::chrono::seconds(30);

struct KeptState {
  std::string serial;
  std::vector<std::string> nodes;
  std::vector<std::string> cameras;  // whose state topics the server published
};

std::vector<std::string> Strings(const json& doc, const char* key) {
  std::vector<std::string> out;
  if (doc.contains(key) && doc[key].is_array())
    for (const json& item : doc[key])
      if (item.is_string()) out.push_back(item);
  return out;
}

void WriteKept(const KeptState& kept);

KeptState ReadKept() {
  try {
    KeptState kept;
    if (const std::optional<std::string> text = ReadStateFile(kStateFile)) {
      const json doc = json::parse(*text, nullptr, false);
      if (doc.is_object()) {
        if (doc.contains("serial") && doc["serial"].is_string()) kept.serial = doc["serial"];
        kept.nodes = Strings(doc, "nodes");
        kept.cameras = Strings(doc, "cameras");
      }
    }
    if (kept.serial.empty()) {
      std::random_device random;
      char made[24];
      std::snprintf(made, sizeof made, "TX-%08X%08X", random(), random());
      kept.serial = made;
      WriteKept(kept);
    }
    return kept;
  } catch (const StateFileError& error) {
    throw RunError(std::string("MQTT: ") + error.what());
  }
}

void WriteKept(const KeptState& kept) {
  ReplaceStateFile(
      kStateFile,
      json{{"serial", kept.serial}, {"nodes", kept.nodes}, {"cameras", kept.cameras}}.dump(2) +
          "\n");
}

// The library's own set-up, once a process.
void InitLibrary() {
  static const int done = mosquitto_lib_init();
  (void)done;
}

std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

// Why a CONNACK refused us, in a technician's words.
std::string RefusalText(int rc) {
  switch (rc) {
    case 4:     // 3.1.1: bad user name or password
    case 5:     // 3.1.1: not authorised
    case 0x86:  // 5: bad user name or password
    case 0x87:  // 5: not authorized
      return "the broker refused the user name or password (check user and password_file in "
             "[mqtt])";
    case 2:
    case 0x85:
      return "the broker refused the client id";
    default:
      return std::string("the broker refused the connection: ") +
             (rc < 0x80 ? mosquitto_connack_string(rc) : mosquitto_reason_string(rc));
  }
}

class MqttFrontEnd : public FrontEnd, public ServerAccess::EventSink {
 public:
  explicit MqttFrontEnd(MqttSettings settings) : settings_(std::move(settings)) {
    const MqttConfig& c = settings_.config;
    broker_ = mq::ParseBrokerUrl(c.broker);
    name_ = c.name.empty() ? HostName() : c.name;
    if (!mq::GoodTopicLevel(name_))
      throw UsageError("[mqtt] name '" + name_ + "': no '/', '+' or '#' in a topic's name");
    prefix_ = c.prefix.empty() ? "tarvex/" + name_ : c.prefix;
    while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
    if (prefix_.empty() || prefix_.find_first_of("+#") != std::string::npos)
      throw UsageError("[mqtt] prefix '" + c.prefix + "': a topic without '+' or '#'");
    clientId_ = c.clientId.empty() ? "tarvex-" + name_ : c.clientId;
    if (broker_.tls && c.caFile.empty())
      throw UsageError("--mqtt " + c.broker + ": mqtts needs ca_file in [mqtt]");
  }
  ~MqttFrontEnd() override { Stop(); }

  void Start(ServerAccess& server) override {
    server_ = &server;
    io_ = server.Io();
    if (io_ == nullptr) throw RunError("MQTT: the server runs no thread of its own to hand to");
    orders_ =
        std::make_unique<Orders>(*io_, [this](const Orders::Entry& entry) { CarryOut(entry); });
    for (const ServerAccess::CameraStatus& status : server.Statuses()) {
      cameras_.push_back(status.name);
      states_[status.name] = JsonText(json{{"type", "event"},
                                           {"event", "state"},
                                           {"camera", status.name},
                                           {"moving", GroupNames(status.moving)},
                                           {"motion_known", status.motionKnown},
                                           {"touring", status.touring},
                                           {"why", "asked"},
                                           {"time", server.Seconds()}});
    }
    kept_ = ReadKept();
    facts_ = {name_,
              kept_.serial,
              settings_.version,
              prefix_,
              settings_.config.discoveryPrefix,
              settings_.config.qos};
    for (const ServerAccess::CameraInfo& info : server.Cameras()) {
      mq::CameraFacts camera;
      camera.name = info.name;
      camera.deviceId = info.deviceId;
      camera.address = info.config.address;
      camera.channel = info.config.channel;
      camera.home = info.home;
      camera.tour = !info.config.tour.empty();
      cameraFacts_.push_back(camera);
    }
    InitLibrary();
    mosq_ = mosquitto_new(clientId_.c_str(), true, this);
    if (mosq_ == nullptr) throw RunError("MQTT: cannot make a client");
    Configure();
    server.AddEventSink(this);
    thread_ = std::thread([this] { Run(); });
    Log(LogLevel::kNotice, "MQTT: connecting to " + settings_.config.broker + " as " + clientId_ +
                               ", topics under " + prefix_ + "/");
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }

 private:
  // Where an answer goes: the MQTT 5 response topic with its correlation
  // data, else (empty topic) the camera's result topic.
  struct Reply {
    std::string topic;
    std::string correlation;
    bool correlated = false;
  };
  using Orders = mq::WaitingOrders<Reply>;

  void Configure() {
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Each answer and acknowledgement is a small packet of its own: sent at
    // once, not held by Nagle's algorithm for the broker's delayed ACK.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    const MqttConfig& c = settings_.config;
    if (!c.user.empty())
      mosquitto_username_pw_set(mosq_, c.user.c_str(),
                                settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (broker_.tls) {
      const int rc = mosquitto_tls_set(mosq_, c.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS)
        throw RunError("MQTT: ca_file " + c.caFile + ": " + mosquitto_strerror(rc));
    }
    SetWill();
    mosquitto_connect_v5_callback_set(
        mosq_, [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
          static_cast<MqttFrontEnd*>(self)->OnConnect(rc);
        });
    mosquitto_disconnect_v5_callback_set(
        mosq_, [](mosquitto*, void* self, int rc, const mosquitto_property*) {
          static_cast<MqttFrontEnd*>(self)->OnDisconnect(rc);
        });
    mosquitto_message_v5_callback_set(
        mosq_, [](mosquitto*, void* self, const mosquitto_message* message,
                  const mosquitto_property* properties) {
          static_cast<MqttFrontEnd*>(self)->OnMessage(*message, properties);
        });
  }

  void SetWill() {
    const std::string topic = prefix_ + "/status";
    mosquitto_will_set_v5(mosq_, topic.c_str(), 7, "offline", settings_.config.qos, true, nullptr);
  }

  // The connection's life: connect, serve, and on a loss stop the moves
  // started here and try again, waiting longer each time.
  void Run() {
    mq::RetryWaits waits(std::random_device{}());
    bool said = false;  // the failure to connect was logged
    while (!Stopping()) {
      int rc = Connect();
      if (rc == MOSQ_ERR_SUCCESS) {
        said = false;
        while (!Stopping() && (rc = mosquitto_loop(mosq_, 100, 1)) == MOSQ_ERR_SUCCESS) {
          QuickAck();
          if (!connected_) continue;
          waits.Reset();
          if (announce_) {
            announce_ = false;
            PublishDiscovery();
            if (!learned_) StartLearning();
          } else if (learning_ && Clock::now() >= learnUntil_) {
            EndLearning(false);
          } else if (Clock::now() >= nextPresetCheck_) {
            PublishPresets();
          }
        }
        if (Stopping() && rc == MOSQ_ERR_SUCCESS) {
          Goodbye();
          return;
        }
        Lost(refusal_.empty() ? std::string(mosquitto_strerror(rc)) : refusal_);
      } else if (!said) {
        Log(LogLevel::kWarning, "MQTT: cannot reach " + settings_.config.broker + ": " +
                                    mosquitto_strerror(rc) + "; retrying");
        said = true;
      }
      refusal_.clear();
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait_for(hold, waits.Next(), [this] { return stopping_; });
    }
  }

  // A broker that keeps Nagle's algorithm on (its default) holds its next
  // packet to us until we acknowledge the last; the kernel's delayed ACK
  // would make that ~25 ms a command. Acknowledging after each read lets
  // it go at once. The option is not sticky, hence after every read.
  void QuickAck() {
    const int fd = mosquitto_socket(mosq_);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }

  // With MQTT 5 the broker may have as many commands in flight to us as
  // the protocol allows: it keeps a client's in-flight messages, where its
  // queue behind them is bounded and drops what follows (a stop among
  // it). Our own queue takes them at once.
  int Connect() {
    mosquitto_property* properties = nullptr;
    if (!fellBack_) mosquitto_property_add_int16(&properties, MQTT_PROP_RECEIVE_MAXIMUM, 65535);
    const int rc = mosquitto_connect_bind_v5(mosq_, broker_.host.c_str(), broker_.port,
                                             kKeepAliveSeconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
    return rc;
  }

  bool Stopping() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stopping_;
  }

  // A clean leave sends no last will: say offline ourselves first.
  void Goodbye() {
    if (connected_) {
      Publish(prefix_ + "/status", "offline", true);
      const auto until = Clock::now() + kGoodbyeTime;
      while (Clock::now() < until && mosquitto_want_write(mosq_))
        if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_disconnect_v5(mosq_, 0, nullptr);
    mosquitto_loop(mosq_, 50, 1);
    connected_ = false;
  }

  void OnConnect(int rc) {
    if (rc != 0) {
      // 3.1.1 brokers answer a version 5 CONNECT this way: speak 3.1.1.
      if ((rc == 1 || rc == 0x84) && !fellBack_) {
        fellBack_ = true;
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        refusal_ = "the broker speaks MQTT 3.1.1; trying that";
      } else {
        refusal_ = RefusalText(rc);
      }
      Log(LogLevel::kWarning, "MQTT: " + refusal_ + "; retrying");
      return;
    }
    connected_ = true;
    learning_ = false;
    learned_ = false;
    retained_.clear();
    Log(LogLevel::kNotice, "MQTT: connected to " + settings_.config.broker +
                               (fellBack_ ? " (MQTT 3.1.1)" : " (MQTT 5)"));
    const std::string commands = prefix_ + "/+/command";
    mosquitto_subscribe_v5(mosq_, nullptr, commands.c_str(), settings_.config.qos, 0, nullptr);
    const std::string assistant = settings_.config.discoveryPrefix + "/status";
    mosquitto_subscribe_v5(mosq_, nullptr, assistant.c_str(), settings_.config.qos, 0, nullptr);
    Publish(prefix_ + "/status", "online", true);
    {
      std::lock_guard<std::mutex> hold(statesMutex_);
      for (const auto& [camera, state] : states_)
        if (!state.empty()) Publish(prefix_ + "/" + camera + "/state", state, true);
    }
    // Outside the callback: reading the preset book waits for the server's
    // thread, and the subscription goes out first.
    announce_ = true;
  }

  // Everything Home Assistant needs, again: on each connection and when
  // Home Assistant says it came online (its birth message).
  void PublishDiscovery() {
    for (const mq::Publication& p : mq::ServerDiscovery(facts_)) PublishConfig(p);
    for (const mq::CameraFacts& camera : cameraFacts_)
      for (const mq::Publication& p : mq::CameraDiscovery(facts_, camera)) PublishConfig(p);
    presetsShown_.clear();
    PublishPresets();
  }

  // Each preset's button as the book has it: new ones shown, gone ones
  // removed (an empty retained message).
  void PublishPresets() {
    nextPresetCheck_ = Clock::now() + kPresetCheck;
    for (const mq::CameraFacts& camera : cameraFacts_) {
      const std::map<int, std::string> book = server_->Presets(camera.name);
      std::map<int, std::string>& shown = presetsShown_[camera.name];
      for (const mq::Publication& p : mq::PresetDiscovery(facts_, camera, shown, book))
        PublishConfig(p);
      shown = book;
    }
  }

  // A discovery message, retained; an empty one removes its entity.
  void PublishConfig(const mq::Publication& p) {
    if (p.payload.empty())
      live_.erase(p.topic);
    else
      live_.insert(p.topic);
    Publish(p.topic, p.payload, true);
  }

  // What the broker retains under our ids may hold entities we no longer
  // have: a preset forgotten or a camera's id changed while we were away.
  // Subscribing to our nodes brings those back; the marker published
  // after the subscriptions comes back once the broker has handed them
  // over (it takes a client's packets in order), and what we did not
  // publish this time is then removed.
  void StartLearning() {
    learning_ = true;
    learnUntil_ = Clock::now() + kLearnTime;
    learnFilters_.clear();
    std::vector<std::string> nodes = mq::OwnNodes(facts_, cameraFacts_);
    for (const std::string& node : kept_.nodes)
      if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    for (const std::string& node : nodes) learnFilters_.push_back(mq::NodeFilter(facts_, node));
    learnFilters_.push_back(prefix_ + "/sync");
    Subscriptions(true);
    marker_ = std::to_string(++markers_);
    Publish(prefix_ + "/sync", marker_, false);
  }

  // `synced`: the marker came back, so every retained message did.
  void EndLearning(bool synced) {
    learning_ = false;
    learned_ = true;
    Subscriptions(false);
    size_t removed = 0;
    for (const std::string& topic : retained_)
      if (synced && live_.count(topic) == 0) {
        Publish(topic, "", true);
        ++removed;
      }
    retained_.clear();
    if (synced) KeepNodes();
    if (!synced)
      Log(LogLevel::kWarning,
          "MQTT: the broker did not hand back its retained discovery messages in time; none "
          "removed");
    else if (removed > 0)
      Log(LogLevel::kNotice, "MQTT: removed " + std::to_string(removed) +
                                 " discovery entities this server no longer has");
  }

  // The nodes and cameras published now, for the next start's catching
  // up: a camera gone from the configuration by then is among them. The
  // state topics of those gone now are cleared here.
  void KeepNodes() {
    const std::vector<std::string> nodes = mq::Nodes(facts_, cameraFacts_);
    for (const std::string& camera : kept_.cameras)
      if (mq::GoodTopicLevel(camera) &&
          std::find(cameras_.begin(), cameras_.end(), camera) == cameras_.end())
        Publish(prefix_ + "/" + camera + "/state", "", true);
    if (nodes == kept_.nodes && cameras_ == kept_.cameras) return;
    kept_.nodes = nodes;
    kept_.cameras = cameras_;
    try {
      WriteKept(kept_);
    } catch (const StateFileError& error) {
      Log(LogLevel::kWarning, std::string("MQTT: ") + error.what());
    }
  }

  // Subscribes to (or leaves) learnFilters_, some at a time: a broker may
  // bound a packet's size.
  void Subscriptions(bool subscribe) {
    constexpr size_t kAtOnce = 100;
    std::vector<char*> filters;
    for (std::string& filter : learnFilters_) filters.push_back(filter.data());
    for (size_t at = 0; at < filters.size(); at += kAtOnce) {
      const int count = static_cast<int>(std::min(kAtOnce, filters.size() - at));
      if (subscribe)
        mosquitto_subscribe_multiple(mosq_, nullptr, count, filters.data() + at,
                                     settings_.config.qos, 0, nullptr);
      else
        mosquitto_unsubscribe_multiple(mosq_, nullptr, count, filters.data() + at, nullptr);
    }
  }

  // A message while learning: a retained discovery message of ours, or the
  // marker. True when it was one of those.
  bool Learn(const std::string& topic, const mosquitto_message& message) {
    if (!learning_) return false;
    const std::string payload(static_cast<const char*>(message.payload),
                              static_cast<size_t>(message.payloadlen));
    if (topic == prefix_ + "/sync") {
      if (payload == marker_) EndLearning(true);
      return true;
    }
    const std::string& discovery = settings_.config.discoveryPrefix;
    const std::string tail = "/config";
    if (topic.rfind(discovery + "/", 0) != 0 || topic.size() < tail.size() ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    if (message.retain && !payload.empty() && mq::OwnConfig(facts_, payload))
      retained_.insert(topic);
    return true;
  }

  void OnDisconnect(int rc) {
    if (rc != 0 && refusal_.empty() && connected_) refusal_ = "the broker connection was lost";
  }

  // Moves started here end with the connection that carried their intent:
  // they are one client's, which leaves.
  void Lost(const std::string& why) {
    const bool was = connected_;
    connected_ = false;
    // What still waits came over the lost connection too: carried out
    // first, so that no move of it starts after the stop.
    OnServer([this] {
      orders_->CarryOutAllThen(
          [this] { server_->ClientLeft(kOwner, "the MQTT broker connection was lost"); });
      return json();
    });
    if (was)
      Log(LogLevel::kWarning,
          "MQTT: " + why + "; the moves started over MQTT stopped; reconnecting");
  }

  void OnMessage(const mosquitto_message& message, const mosquitto_property* properties) {
    const std::string topic = message.topic;
    if (Learn(topic, message)) return;
    if (topic == settings_.config.discoveryPrefix + "/status") {
      if (message.payloadlen == 6 && std::memcmp(message.payload, "online", 6) == 0)
        announce_ = true;
      return;
    }
    const std::string head = prefix_ + "/";
    const std::string tail = "/command";
    if (topic.size() <= head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
      return;
    const std::string camera = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    const std::string payload(static_cast<const char*>(message.payload),
                              static_cast<size_t>(message.payloadlen));
    const Reply reply = ReplyOf(properties);
    mq::Order order;
    try {
      order = mq::ParseOrder(payload, settings_.config.moveLifeMs, settings_.holdMs);
    } catch (const UsageError& bad) {
      json error = {{"type", "error"}, {"error", "bad_command"}, {"message", bad.what()}};
      error["id"] = order.id;
      Send(camera, error.dump(), reply);
      return;
    }
    Queue({camera, order, reply});
  }

  // A burst is taken from the broker as fast as it comes, so that the
  // broker need not queue (and at its bound drop) what follows, a stop
  // among it; what the server's thread has not carried out yet waits here,
  // superseded moves dropped. Only orders nothing supersedes can fill the
  // queue, and then the broker waits for us.
  void Queue(Orders::Entry entry) {
    while (!Stopping() && orders_->size() >= kMaxPending)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    orders_->Push(std::move(entry), [this](const Orders::Entry& gone) {
      json error = {{"type", "error"},
                    {"error", "superseded"},
                    {"message",
                     "a later move of the same group on this camera came before this one was "
                     "carried out"}};
      error["id"] = gone.order.id;
      Send(gone.camera, error.dump(), gone.extra);
    });
  }

  void CarryOut(const Orders::Entry& entry) {
    json answer = Guarded([&] { return Work(entry.camera, entry.order); });
    answer["id"] = entry.order.id;
    if (mosq_ != nullptr) Send(entry.camera, answer.dump(), entry.extra);
  }

  static Reply ReplyOf(const mosquitto_property* properties) {
    Reply reply;
    char* topic = nullptr;
    mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topic, false);
    if (topic == nullptr) return reply;
    reply.topic = topic;
    free(topic);
    void* data = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                       false) != nullptr) {
      reply.correlation.assign(static_cast<const char*>(data), length);
      reply.correlated = true;
      free(data);
    }
    return reply;
  }

  void Send(const std::string& camera, const std::string& text, const Reply& reply) {
    if (reply.topic.empty()) {
      Publish(prefix_ + "/" + camera + "/result", text, false);
      return;
    }
    mosquitto_property* out = nullptr;
    if (reply.correlated)
      mosquitto_property_add_binary(&out, MQTT_PROP_CORRELATION_DATA, reply.correlation.data(),
                                    static_cast<uint16_t>(reply.correlation.size()));
    Publish(reply.topic, text, false, out);
    mosquitto_property_free_all(&out);
  }

  // The error record of the protocol's RequestError, else `work`'s answer.
  template <typename Work>
  static json Guarded(Work work) {
    try {
      return work();
    } catch (const RequestError& error) {
      return json{{"type", "error"}, {"error", error.code}, {"message", error.message}};
    }
  }

  // The JSON protocol's operation, on the server's thread: its answer;
  // throws RequestError.
  json Work(const std::string& camera, const mq::Order& order) {
    json answer = {{"type", "answer"}, {"op", order.op}, {"camera", camera}};
    const std::string name = server_->CameraNamedBy(camera);
    if (order.op == "stop") {
      answer["stopped"] = GroupNames(server_->StopAll(name));
    } else if (order.op == "tour_start") {
      answer["entries"] = server_->StartTour(name, order.entries);
    } else if (order.op == "tour_stop") {
      answer["was_touring"] = server_->EndTour(name);
      answer["touring"] = false;
    } else {
      const bool refreshed =
          server_->RunCommands(name, order.steps, kOwner, order.holdMs, order.name);
      if (refreshed)
        answer["refreshed"] = true;
      else
        answer["result"] = 0;
      answer["code"] = order.steps[0].code;
    }
    return answer;
  }

  // Runs `work` on the server's thread and waits for it; an error record
  // when it throws the protocol's RequestError or the server stops.
  template <typename Work>
  json OnServer(Work work) {
    auto task = std::make_shared<std::packaged_task<json()>>([work]() -> json {
      try {
        return work();
      } catch (const RequestError& error) {
        return json{{"type", "error"}, {"error", error.code}, {"message", error.message}};
      }
    });
    std::future<json> done = task->get_future();
    asio::post(*io_, [task] { (*task)(); });
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      if (Stopping())
        return json{{"type", "error"}, {"error", "failed"}, {"message", "the server is stopping"}};
    return done.get();
  }

  // The server's events, on its thread: each camera's latest state,
  // passed on.
  bool Listening() const override { return mosq_ != nullptr; }
  void Event(const json& event) override {
    if (mosq_ == nullptr || event.value("event", "") != "state") return;
    const std::string camera = event.value("camera", "");
    // Its time to the microsecond, as the JSON lines write every event.
    const std::string text = JsonText(event);
    {
      std::lock_guard<std::mutex> hold(statesMutex_);
      states_[camera] = text;
    }
    if (connected_) Publish(prefix_ + "/" + camera + "/state", text, true);
  }

  void Publish(const std::string& topic, const std::string& payload, bool retain,
               const mosquitto_property* properties = nullptr) {
    mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                         payload.data(), settings_.config.qos, retain, properties);
  }

  MqttSettings settings_;
  mq::BrokerAddress broker_;
  std::string name_;
  std::string prefix_;
  std::string clientId_;
  ServerAccess* server_ = nullptr;
  asio::io_context* io_ = nullptr;
  std::vector<std::string> cameras_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> connected_{false};
  bool fellBack_ = false;  // speaking 3.1.1
  std::string refusal_;    // why the broker refused the last CONNECT; the thread's own
  std::mutex statesMutex_;
  std::map<std::string, std::string> states_;  // each camera's latest state event
  KeptState kept_;
  mq::ServerFacts facts_;
  std::vector<mq::CameraFacts> cameraFacts_;
  // The connection's thread's own: the preset buttons published.
  std::map<std::string, std::map<int, std::string>> presetsShown_;
  Clock::time_point nextPresetCheck_;
  bool announce_ = false;  // discovery is due
  // The discovery topics published with a payload, and while learning what
  // the broker retained under our ids (StartLearning).
  std::set<std::string> live_;
  std::set<std::string> retained_;
  std::vector<std::string> learnFilters_;
  bool learning_ = false;
  bool learned_ = false;  // on this connection
  Clock::time_point learnUntil_;
  std::string marker_;
  uint64_t markers_ = 0;
  std::unique_ptr<Orders> orders_;  // commands the server's thread has not carried out yet
};

}  // namespace

std::shared_ptr<FrontEnd> MakeMqttFrontEnd(const MqttSettings& settings) {
  return std::make_shared<MqttFrontEnd>(settings);
}

}  // namespace tarvex::cli::serve
