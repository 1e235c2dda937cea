// SPDX-License-Identifier: Apache-2.0
// tarvex serve's MQTT front end end to end: a mosquitto broker of this
// program's own on a free loopback port, the built server on a
// pseudo-terminal whose far end this program reads as the head.
//   latency     a command published to the broker to its frame on an idle
//               line, p50/p99, against the same command over the JSON
//               socket in the same run
//   discovery   1,000 cameras: the server's start until the broker holds
//               every camera's discovery messages, and the server's memory
// Usage: mqtt_bench [latency|discovery|all] [--requests N] [--cameras N]
#include <mosquitto.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace tarvex::bench;

// A camera without presets, home or tour: four directions, stop, state.
constexpr int kConfigsPerCamera = 6;

// mosquitto on a free loopback port, with a configuration of its own;
// `noDelay`: it writes each packet at once (its default waits on Nagle's
// algorithm).
struct Broker {
  Broker(const std::string& dir, bool noDelay) : port(FreePort()) {
    std::ofstream conf(dir + "/mosquitto.conf");
    conf << "listener " << port << " 127.0.0.1\npersistence false\nallow_anonymous true\n";
    // A subscriber sees every discovery message of a burst, not the first 1,000.
    conf << "max_queued_messages 100000\n";
    if (noDelay) conf << "set_tcp_nodelay true\n";
    if (geteuid() == 0) conf << "user root\n";  // else it drops to a user who cannot read dir
    conf.close();
    pid = Spawn({"mosquitto", "-c", dir + "/mosquitto.conf"}, {true, dir});
  }
  ~Broker() { Stop(pid); }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port); }
  unsigned port;
  pid_t pid;
};

// A client of the broker on its own network thread: what came on each
// topic, waited for under a lock.
class Client {
 public:
  explicit Client(unsigned port) : client_(mosquitto_new(nullptr, true, this)) {
    // Each command its own packet at once, as a building system's would be.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Client*>(self)->Arrived(m);
    });
    for (int tries = 0;
         mosquitto_connect(client_, "127.0.0.1", static_cast<int>(port), 60) != MOSQ_ERR_SUCCESS;
         ++tries) {
      if (tries == 500) {
        std::fprintf(stderr, "cannot reach the broker on port %u\n", port);
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mosquitto_loop_start(client_);
  }
  ~Client() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  void Subscribe(const std::string& filter) {
    mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
  }
  void Publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 0, false);
  }
  // Waits until `done` holds of what came; false on time-out.
  template <typename Done>
  bool Wait(int timeoutMs, Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return came_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(*this); });
  }
  // Under Wait's lock: messages on `topic`, and the last one.
  size_t count(const std::string& topic) const {
    const auto it = counts_.find(topic);
    return it == counts_.end() ? 0 : it->second;
  }
  std::string last(const std::string& topic) const {
    const auto it = last_.find(topic);
    return it == last_.end() ? "" : it->second;
  }
  // Non-empty messages per camera id found in a discovery topic, and how
  // many of them came retained.
  std::map<std::string, std::set<std::string>> configs;
  size_t retained = 0;

 private:
  void Arrived(const mosquitto_message* m) {
    const std::string topic = m->topic;
    const std::string payload(static_cast<const char*>(m->payload),
                              static_cast<size_t>(m->payloadlen));
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[topic];
    last_[topic] = payload;
    // DISCOVERY/COMPONENT/OBJECT_ID/OBJECT/config: the camera's id third.
    const size_t a = topic.find('/'), b = topic.find('/', a + 1), c = topic.find('/', b + 1);
    if (c != std::string::npos && !payload.empty() && topic.size() > 7 &&
        topic.compare(topic.size() - 7, 7, "/config") == 0) {
      if (configs[topic.substr(b + 1, c - b - 1)].insert(topic).second && m->retain) ++retained;
    }
    came_.notify_all();
  }
  mosquitto* client_;
  std::mutex mutex_;
  std::condition_variable came_;
  std::map<std::string, size_t> counts_;
  std::map<std::string, std::string> last_;
};

// tarvex serve on `line` and the broker as "bench", `cameras` cameras
// c1..cN, run in `dir` (its serial number's file goes there).
pid_t StartServer(const std::string& dir, const Line& line, const Broker& broker, int cameras) {
  std::ofstream ini(dir + "/serve.ini");
  ini << "[serve]\nport = " << line.device() << "\nsocket = " << dir
      << "/serve.sock\n\n[mqtt]\nbroker = " << broker.url() << "\nname = bench\n";
  ini.close();
  std::vector<std::string> args{TARVEX_TOOL, "serve", "--config", dir + "/serve.ini"};
  for (int i = 0; i < cameras; ++i)
    args.insert(args.end(),
                {"--camera", "c" + std::to_string(i + 1) + "=" + std::to_string(i + 1) + ":" +
                                 std::to_string(i % 255 + 1) + ":" + std::to_string(i / 255)});
  return Spawn(args, {true, dir});
}

void Latency(int requests, bool noDelay) {
  const TempDir temp("mqtt_bench");
  const std::string& dir = temp.path();
  Broker broker(dir, noDelay);
  Client client(broker.port);
  client.Subscribe("tarvex/bench/#");
  Line line;
  const pid_t server = StartServer(dir, line, broker, 1);
  if (!client.Wait(20000,
                   [](const Client& c) { return c.last("tarvex/bench/status") == "online"; }))
    std::fprintf(stderr, "the server did not come online\n");
  const int json = ConnectUnix(dir + "/serve.sock");
  // Both paths take turns, so that each meets the same load; requests come
  // two frame times apart, so the line is idle.
  std::vector<double> mqttMs, jsonMs;
  const std::string result = "tarvex/bench/c1/result";
  for (int i = 0; i < requests; ++i) {
    const std::string command = "recall:" + std::to_string(i % 200);
    for (int path = 0; path < 2; ++path) {
      const size_t frames = line.Count();
      const size_t answers = [&] {
        size_t n = 0;
        client.Wait(0, [&](const Client& c) { return (n = c.count(result)), true; });
        return n;
      }();
      const auto sent = Clock::now();
      if (path == 0) {
        client.Publish("tarvex/bench/c1/command", command);
      } else {
        const std::string text =
            "{\"op\":\"command\",\"camera\":\"c1\",\"command\":\"" + command + "\"}\n";
        if (write(json, text.data(), text.size()) < 0) std::perror("write");
      }
      Line::Arrival at;
      if (!line.WaitFrame(frames, 5000, &at)) {
        std::fprintf(stderr, "%s: no frame for request %d\n", path == 0 ? "MQTT" : "JSON", i);
        std::exit(1);
      }
      (path == 0 ? mqttMs : jsonMs).push_back(Ms(at.at - sent));
      if (path == 0)
        client.Wait(5000, [&](const Client& c) { return c.count(result) > answers; });
      else
        AwaitAnswer(json);
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kFrameMs * 2000)));
    }
  }
  close(json);
  Stop(server);
  const char* which = noDelay ? "broker with set_tcp_nodelay" : "broker's defaults";
  std::printf(
      "latency (%s): MQTT through the broker, command to its frame on the line, %zu commands: "
      "p50 %.3f ms, p99 %.3f ms\n",
      which, mqttMs.size(), Percentile(mqttMs, 50), Percentile(mqttMs, 99));
  std::printf(
      "latency (%s): JSON over the Unix socket, the same commands: p50 %.3f ms, p99 %.3f ms\n",
      which, Percentile(jsonMs, 50), Percentile(jsonMs, 99));
  std::printf("latency (%s): ratio MQTT / JSON socket: p50 %.2f, p99 %.2f\n", which,
              Percentile(mqttMs, 50) / Percentile(jsonMs, 50),
              Percentile(mqttMs, 99) / Percentile(jsonMs, 99));
}

// Every camera's discovery messages counted by a subscriber there before
// the server starts; then a fresh subscriber counts what the broker
// retains.
void Discovery(int cameras) {
  const TempDir temp("mqtt_bench");
  const std::string& dir = temp.path();
  Broker broker(dir, true);
  const size_t expected = static_cast<size_t>(cameras) * kConfigsPerCamera;
  auto complete = [&](const Client& c) {
    size_t total = 0;
    for (const auto& [id, topics] : c.configs)
      if (id.rfind("tarvex_bench_c", 0) == 0) total += topics.size();
    return total >= expected;
  };
  Line line;
  double seconds = 0;
  long resident = 0;
  pid_t server;
  {
    Client live(broker.port);
    live.Subscribe("homeassistant/#");
    live.Subscribe("tarvex/bench/status");
    live.Wait(200, [](const Client&) { return false; });  // the subscription is in
    const auto start = Clock::now();
    server = StartServer(dir, line, broker, cameras);
    if (!live.Wait(120000, complete)) {
      size_t got = 0;
      live.Wait(0, [&](const Client& c) {
        for (const auto& [id, topics] : c.configs) got += topics.size();
        return true;
      });
      std::fprintf(stderr, "discovery incomplete after 120 s: %zu of %zu\n", got, expected);
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    resident = ResidentKiB(server);
  }
  Client fresh(broker.port);
  fresh.Subscribe("homeassistant/#");
  const bool held = fresh.Wait(10000, complete);
  size_t retained = 0;
  fresh.Wait(0, [&](const Client& c) { return (retained = c.retained), true; });
  Stop(server);
  std::printf(
      "discovery: %d cameras, the server's start until every camera's %d discovery messages "
      "came: %.2f s; the server resident %ld KiB; a fresh subscriber found %zu retained (%s)\n",
      cameras, kConfigsPerCamera, seconds, resident, retained, held ? "all" : "NOT all");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  mosquitto_lib_init();
  std::string what = "all";
  int requests = 1000;
  int cameras = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--requests" && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else if (arg == "--cameras" && i + 1 < argc) {
      cameras = std::atoi(argv[++i]);
    } else {
      what = arg;
    }
  }
  if (what == "latency" || what == "all") {
    Latency(requests, false);
    Latency(requests, true);
  }
  if (what == "discovery" || what == "all") Discovery(cameras);
  mosquitto_lib_cleanup();
  return 0;
}
