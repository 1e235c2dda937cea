// SPDX-License-Identifier: Apache-2.0
// tarvex serve's MQTT front end end to end: a mosquitto broker of this
// program's own on a free loopback port, the built server on a
// pseudo-terminal whose far end this program reads as the head.
//   latency     a command published to the broker to its frame on an idle
//               line, p50/p99, against the same command over the JSON
//               socket in the same run
//   discovery   1,000 cameras: the server's start until the broker holds
//               every camera's discovery messages, and the server's memory
//   site        20 line servers of 32 cameras on one broker started after
//               them: its start until every camera is discovered, and a
//               command's latency while every line carries traffic, against
//               one server alone; the servers' memory
// Usage: mqtt_bench [latency|discovery|site|all] [--requests N] [--cameras N]
//                   [--servers N] [--broker-after SECONDS]
#include <mosquitto.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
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

// mosquitto on a loopback port (a free one unless given), with a
// configuration of its own; `noDelay`: it writes each packet at once (its
// default waits on Nagle's algorithm).
struct Broker {
  Broker(const std::string& dir, bool noDelay, unsigned at = 0) : port(at != 0 ? at : FreePort()) {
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
  static std::string Url(unsigned port) { return "mqtt://127.0.0.1:" + std::to_string(port); }
  std::string url() const { return Url(port); }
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
  // When `topic` first said "online"; false when it has not.
  bool onlineAt(const std::string& topic, Clock::time_point* at) const {
    const auto it = online_.find(topic);
    if (it == online_.end()) return false;
    *at = it->second;
    return true;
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
    if (payload == "online") online_.emplace(topic, Clock::now());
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
  std::map<std::string, Clock::time_point> online_;
};

// tarvex serve on `line` and the broker at `url` as `name`, `cameras`
// cameras c1..cN, run in `dir` (its serial number's file goes there).
pid_t StartServer(const std::string& dir, const Line& line, const std::string& url,
                  const std::string& name, int cameras) {
  std::ofstream ini(dir + "/serve.ini");
  ini << "[serve]\nport = " << line.device() << "\nsocket = " << dir
      << "/serve.sock\n\n[mqtt]\nbroker = " << url << "\nname = " << name << "\n";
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
  const pid_t server = StartServer(dir, line, broker.url(), "bench", 1);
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
    server = StartServer(dir, line, broker.url(), "bench", cameras);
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
  // A SIGTERM during the launch writes the launch stops still due and then
  // the shutdown's, three a camera each, at the line's pace.
  Stop(server, 10000 + static_cast<int>(6 * cameras * kFrameMs));
  std::printf(
      "discovery: %d cameras, the server's start until every camera's %d discovery messages "
      "came: %.2f s; the server resident %ld KiB; a fresh subscriber found %zu retained (%s)\n",
      cameras, kConfigsPerCamera, seconds, resident, retained, held ? "all" : "NOT all");
}

// A site: `servers` line servers of `cameras` cameras each, every one on a
// line of its own, on one broker.
struct SiteOptions {
  int servers = 20;
  int cameras = 32;
  int requests = 1000;
  double brokerAfter = 3;     // seconds the servers retry before the broker starts
  double linePerSecond = 40;  // background frames a second on every line
};

struct SiteFigures {
  bool complete = false;
  double firstOnline = 0, lastOnline = 0, discovered = 0;  // seconds from the broker's start
  std::vector<double> latencyMs;
  size_t lost = 0;                     // measured commands whose frame never came
  double carried = 0;                  // background frames a second a line carried
  std::vector<long> idleKiB, busyKiB;  // each server's resident memory
};

struct SiteServer {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Line> line;
  std::string name;
  pid_t pid = -1;
};

// Every camera of every server has its discovery messages.
bool SiteDiscovered(const Client& c, const SiteOptions& o) {
  for (int k = 1; k <= o.servers; ++k)
    for (int i = 1; i <= o.cameras; ++i) {
      const auto it = c.configs.find("tarvex_s" + std::to_string(k) + "_c" + std::to_string(i));
      if (it == c.configs.end() || it->second.size() < kConfigsPerCamera) return false;
    }
  return true;
}

// Broker's start to each server online and every camera discovered, by a
// subscriber that connects as soon as the broker listens.
void SiteDiscovery(Client& watcher, const SiteOptions& o, Clock::time_point start, SiteFigures* f) {
  const int bound = 60000 + 200 * o.servers * o.cameras;
  f->complete = watcher.Wait(bound, [&](const Client& c) { return SiteDiscovered(c, o); });
  f->discovered = std::chrono::duration<double>(Clock::now() - start).count();
  watcher.Wait(0, [&](const Client& c) {
    f->firstOnline = 1e9;
    for (int k = 1; k <= o.servers; ++k) {
      Clock::time_point at;
      if (!c.onlineAt("tarvex/s" + std::to_string(k) + "/status", &at)) continue;
      const double seconds = std::chrono::duration<double>(at - start).count();
      f->firstOnline = std::min(f->firstOnline, seconds);
      f->lastOnline = std::max(f->lastOnline, seconds);
    }
    return true;
  });
}

// A building system's traffic on every line: recalls to cameras c2..cN of
// each server in turn, over a connection of its own, until `stop`.
void SiteTraffic(unsigned port, const SiteOptions& o, const std::atomic<bool>& stop) {
  if (o.cameras < 2) return;
  Client load(port);
  const auto period = std::chrono::duration<double>(1.0 / o.linePerSecond);
  auto next = Clock::now();
  for (int tick = 0; !stop; ++tick) {
    for (int k = 1; k <= o.servers; ++k)
      load.Publish("tarvex/s" + std::to_string(k) + "/c" +
                       std::to_string(2 + (tick + k) % (o.cameras - 1)) + "/command",
                   "recall:" + std::to_string(tick % 200));
    next += std::chrono::duration_cast<Clock::duration>(period);
    std::this_thread::sleep_until(next);
  }
}

// Commands to c1 of each server in turn, published to its frame on that
// server's line (c1 has address 1, which the traffic never uses), while
// the traffic runs.
void SiteLatency(unsigned port, std::vector<SiteServer>& site, const SiteOptions& o,
                 SiteFigures* f) {
  Client commander(port);
  std::atomic<bool> stop{false};
  std::vector<size_t> before;
  for (SiteServer& s : site) before.push_back(s.line->Count());
  const auto began = Clock::now();
  std::thread traffic([&] { SiteTraffic(port, o, stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the lines are busy
  for (int i = 0; i < o.requests; ++i) {
    SiteServer& s = site[static_cast<size_t>(i) % site.size()];
    const size_t from = s.line->Count();
    const auto sent = Clock::now();
    commander.Publish("tarvex/" + s.name + "/c1/command", "recall:" + std::to_string(i % 200));
    Line::Arrival at;
    if (s.line->WaitMatch(
            from, 5000, [](const Line::Arrival& a) { return a.bytes[1] == 1; }, &at))
      f->latencyMs.push_back(Ms(at.at - sent));
    else
      ++f->lost;
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kFrameMs * 2000)));
  }
  stop = true;
  traffic.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  size_t frames = 0;
  for (size_t k = 0; k < site.size(); ++k) frames += site[k].line->Count() - before[k];
  f->carried = (frames - f->latencyMs.size()) / seconds / site.size();
  for (SiteServer& s : site) f->busyKiB.push_back(ResidentKiB(s.pid));
}

SiteFigures RunSite(const SiteOptions& o) {
  SiteFigures f;
  const TempDir brokerDir("mqtt_site");
  const unsigned port = FreePort();
  std::vector<SiteServer> site(static_cast<size_t>(o.servers));
  for (int k = 0; k < o.servers; ++k) {
    SiteServer& s = site[static_cast<size_t>(k)];
    s.dir = std::make_unique<TempDir>("mqtt_site");
    s.line = std::make_unique<Line>();
    s.name = "s" + std::to_string(k + 1);
    s.pid = StartServer(s.dir->path(), *s.line, Broker::Url(port), s.name, o.cameras);
  }
  // A server is up once its launch stops, three a camera, are on its line.
  for (SiteServer& s : site) {
    Line::Arrival at;
    if (!s.line->WaitFrame(static_cast<size_t>(o.cameras) * 3 - 1, 30000, &at))
      std::fprintf(stderr, "site: server %s: no launch stops\n", s.name.c_str());
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(o.brokerAfter));
  std::vector<pid_t> pids;
  {
    const auto start = Clock::now();
    Broker broker(brokerDir.path(), false, port);
    Client watcher(port);
    watcher.Subscribe("homeassistant/#");
    watcher.Subscribe("tarvex/+/status");
    SiteDiscovery(watcher, o, start, &f);
    for (SiteServer& s : site) f.idleKiB.push_back(ResidentKiB(s.pid));
    if (f.complete) SiteLatency(port, site, o, &f);
    for (SiteServer& s : site) pids.push_back(s.pid);
    StopAll(pids);  // before the broker, which they would otherwise retry
  }
  return f;
}

std::string KiBRange(std::vector<long> kib) {
  if (kib.empty()) return "-";
  std::sort(kib.begin(), kib.end());
  return std::to_string(kib.front()) + " / " + std::to_string(kib[kib.size() / 2]) + " / " +
         std::to_string(kib.back()) + " KiB";
}

void PrintSite(const char* what, const SiteOptions& o, const SiteFigures& f) {
  std::printf(
      "site (%s: %d servers x %d cameras): broker's start to the first / last server online "
      "%.2f / %.2f s, to every camera discovered %.2f s (%.3f s after the last online)%s\n",
      what, o.servers, o.cameras, f.firstOnline, f.lastOnline, f.discovered,
      f.discovered - f.lastOnline, f.complete ? "" : " (NOT all discovered)");
  std::printf(
      "site (%s): command published to its frame, %zu commands across the servers, every line "
      "carrying %.1f frames/s: p50 %.3f ms, p99 %.3f ms; %zu without a frame\n",
      what, f.latencyMs.size(), f.carried, Percentile(f.latencyMs, 50), Percentile(f.latencyMs, 99),
      f.lost);
  std::printf("site (%s): servers resident min / median / max: idle %s, after the traffic %s\n",
              what, KiBRange(f.idleKiB).c_str(), KiBRange(f.busyKiB).c_str());
}

// The site against one server of the same size alone on its broker, in the
// same run: the ratio is the site's cost.
void Site(SiteOptions o) {
  SiteOptions alone = o;
  alone.servers = 1;
  const SiteFigures one = RunSite(alone);
  PrintSite("one server alone", alone, one);
  const SiteFigures all = RunSite(o);
  PrintSite("site", o, all);
  std::printf("site: ratio site / one server: discovered %.2f, command p50 %.2f, p99 %.2f\n",
              all.discovered / one.discovered,
              Percentile(all.latencyMs, 50) / Percentile(one.latencyMs, 50),
              Percentile(all.latencyMs, 99) / Percentile(one.latencyMs, 99));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  mosquitto_lib_init();
  std::string what = "all";
  int requests = 1000;
  int cameras = 0;  // the mode's own: 1,000 for discovery, 32 a server for the site
  SiteOptions site;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--requests" && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else if (arg == "--cameras" && i + 1 < argc) {
      cameras = std::atoi(argv[++i]);
    } else if (arg == "--servers" && i + 1 < argc) {
      site.servers = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--broker-after" && i + 1 < argc) {
      site.brokerAfter = std::atof(argv[++i]);
    } else {
      what = arg;
    }
  }
  if (what == "latency" || what == "all") {
    Latency(requests, false);
    Latency(requests, true);
  }
  if (what == "discovery" || what == "all") Discovery(cameras > 0 ? cameras : 1000);
  if (what == "site" || what == "all") {
    site.requests = requests;
    if (cameras > 0) site.cameras = cameras;
    Site(site);
  }
  mosquitto_lib_cleanup();
  return 0;
}
