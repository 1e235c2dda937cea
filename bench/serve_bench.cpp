// SPDX-License-Identifier: Apache-2.0
// tarvex serve under load, end to end: the built server on a pseudo-terminal
// whose far end this program reads, clients on its Unix socket.
//   latency     request to the frame's last byte on an idle line, p50/p99,
//               over the Unix socket and TCP, against the minimal relay of
//               serve_relay.c in the same run (and `tarvex send` writing
//               the same frame on its own line)
//   saturation  frames a second the line carries with every queue full
//   mixed       32 cameras: 16 touring with zero dwells, 16 jogged with held
//               moves by 16 clients; torn frames, stop and hold latencies
//   idle        1,000 idle clients: the server's processor time and memory
//   lagging     1,000 subscribers that never read: the server's memory at
//               their worst and after they leave
//   holds       8 cameras whose holds end together: each stop against its
//               hold's end
// Usage: serve_bench [latency|saturation|mixed|idle|lagging|holds|all]
//                    [--requests N] [--seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace tarvex::bench;

void Send(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) std::perror("write");
}

// Reads and throws away what the server sent (answers), without waiting.
void Drain(int fd) {
  char buffer[65536];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

struct Server {
  Server(Line& line, int cameras, const std::string& dir, std::vector<std::string> extra = {})
      : socket(dir + "/serve.sock") {
    std::vector<std::string> args{TARVEX_TOOL,   "serve",    "--port",
                                  line.device(), "--socket", socket};
    args.insert(args.end(), extra.begin(), extra.end());
    for (int i = 0; i < cameras; ++i)
      args.insert(args.end(),
                  {"--camera", "c" + std::to_string(i + 1) + "=" + std::to_string(i + 1) + ":" +
                                   std::to_string(i + 1)});
    pid = Spawn(args);
    // The server takes commands once it has stopped every group of every
    // camera.
    const size_t stops = line.Count() + static_cast<size_t>(cameras) * 3;
    Line::Arrival arrival;
    if (!line.WaitFrame(stops - 1, 10000, &arrival)) std::fprintf(stderr, "no launch stops\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Server() { Stop(pid); }
  std::string socket;
  pid_t pid;
};

std::string Request(const std::string& op, int camera, const std::string& extra = "") {
  return "{\"op\":\"" + op + "\",\"camera\":\"c" + std::to_string(camera) + "\"" + extra + "}";
}

// The same frame by `tarvex send` on the line of its own, from its process
// start: what a script pays without a server.
void Direct(Line& line, int runs, double p50, double p99) {
  std::vector<double> direct;
  for (int i = 0; i < runs; ++i) {
    const size_t frames = line.Count();
    const auto sent = Clock::now();
    const pid_t pid = Spawn({TARVEX_TOOL, "send", "--port", line.device(), "recall:7"});
    Line::Arrival arrival;
    if (line.WaitFrame(frames, 5000, &arrival)) direct.push_back(Ms(arrival.at - sent));
    waitpid(pid, nullptr, 0);
  }
  const double d50 = Percentile(direct, 50), d99 = Percentile(direct, 99);
  std::printf(
      "latency: %zu runs of tarvex send (process start included): p50 %.3f ms, p99 %.3f ms\n",
      direct.size(), d50, d99);
  std::printf("latency: ratio server (Unix socket) / send p50 %.3f, p99 %.3f\n", p50 / d50,
              p99 / d99);
}

int ConnectTcp(unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int tries = 0; tries < 500; ++tries) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "cannot connect to port %u\n", port);
  std::exit(1);
}

// The relay of serve_relay.c on `where`: its pid and the port it took.
std::pair<pid_t, unsigned> StartRelay(const std::string& where, const std::string& device) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(TARVEX_RELAY, TARVEX_RELAY, where.c_str(), device.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  char text[64] = {};
  size_t got = 0;
  while (got < sizeof text - 1 && read(out[0], text + got, 1) == 1 && text[got] != '\n') ++got;
  close(out[0]);
  unsigned port = 0;
  if (std::sscanf(text, "ready %u", &port) != 1) {
    std::fprintf(stderr, "the relay did not start\n");
    std::exit(1);
  }
  return {pid, port};
}

// Context switches of every thread of `pid` it asked for (it slept): its
// wake-ups.
long WakeUps(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
  }
  return total;
}

void Latency(int requests) {
  const TempDir temp("serve_bench");
  const std::string& dir = temp.path();
  Line line;
  double p50 = 0, p99 = 0;
  {
    const unsigned serverPort = FreePort();
    Server server(line, 1, dir, {"--listen", "127.0.0.1:" + std::to_string(serverPort)});
    const auto unixRelay = StartRelay("unix:" + dir + "/relay.sock", line.device());
    const auto tcpRelay = StartRelay("tcp:0", line.device());
    struct Path {
      const char* name;
      int fd;
      pid_t pid;
      bool answers;
      std::vector<double> ms;
    };
    Path paths[] = {
        {"server, Unix socket", ConnectUnix(server.socket), server.pid, true, {}},
        {"relay, Unix socket", ConnectUnix(dir + "/relay.sock"), unixRelay.first, false, {}},
        {"server, TCP", ConnectTcp(serverPort), server.pid, true, {}},
        {"relay, TCP", ConnectTcp(tcpRelay.second), tcpRelay.first, false, {}},
    };
    // The paths take turns, so that each meets the same load; a server's
    // requests come more than a frame time apart, so its line is idle.
    const long serverWakes = WakeUps(server.pid);
    const long relayWakes = WakeUps(unixRelay.first) + WakeUps(tcpRelay.first);
    const double serverCpu = ProcessSeconds(server.pid);
    const double relayCpu = ProcessSeconds(unixRelay.first) + ProcessSeconds(tcpRelay.first);
    for (int i = 0; i < requests; ++i) {
      for (Path& path : paths) {
        const std::string request =
            Request("command", 1, ",\"command\":\"recall:" + std::to_string(i % 200) + "\"");
        const size_t frames = line.Count();
        const auto sent = Clock::now();
        Send(path.fd, request);
        Line::Arrival arrival;
        if (!line.WaitFrame(frames, 5000, &arrival)) {
          std::fprintf(stderr, "%s: no frame for request %d\n", path.name, i);
          std::exit(1);
        }
        path.ms.push_back(Ms(arrival.at - sent));
        if (path.answers) AwaitAnswer(path.fd);
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<int>(kFrameMs * 1000 / 2) + 300));
      }
    }
    const double perServer = 2.0 * requests;
    const double serverWakeUps = (WakeUps(server.pid) - serverWakes) / perServer;
    const double relayWakeUps =
        (WakeUps(unixRelay.first) + WakeUps(tcpRelay.first) - relayWakes) / perServer;
    const double serverUs = (ProcessSeconds(server.pid) - serverCpu) / perServer * 1e6;
    const double relayUs =
        (ProcessSeconds(unixRelay.first) + ProcessSeconds(tcpRelay.first) - relayCpu) / perServer *
        1e6;
    for (Path& path : paths) close(path.fd);
    waitpid(unixRelay.first, nullptr, 0);
    waitpid(tcpRelay.first, nullptr, 0);
    for (const Path& path : paths)
      std::printf(
          "latency: %s, request to the frame's last byte, %zu requests: p50 %.3f ms, p99 %.3f ms\n",
          path.name, path.ms.size(), Percentile(path.ms, 50), Percentile(path.ms, 99));
    for (int i = 0; i < 4; i += 2)
      std::printf("latency: ratio server / relay, %s: p50 %.2f, p99 %.2f\n", paths[i].name + 8,
                  Percentile(paths[i].ms, 50) / Percentile(paths[i + 1].ms, 50),
                  Percentile(paths[i].ms, 99) / Percentile(paths[i + 1].ms, 99));
    std::printf(
        "latency: a request: server %.1f wake-ups, %.0f us of processor time; relay %.1f "
        "wake-ups, %.0f us\n",
        serverWakeUps, serverUs, relayWakeUps, relayUs);
    p50 = Percentile(paths[0].ms, 50);
    p99 = Percentile(paths[0].ms, 99);
  }
  // The server has given its line back.
  Direct(line, std::max(20, requests / 50), p50, p99);
}

void Saturation(double seconds) {
  const TempDir temp("serve_bench");
  const std::string& dir = temp.path();
  Line line;
  const int cameras = 8;
  Server server(line, cameras, dir);
  const int fd = ConnectUnix(server.socket);
  // Every camera's queue kept full of recalls for the whole time.
  const auto start = Clock::now() + std::chrono::milliseconds(500);
  size_t startFrames = 0;
  bool counting = false;
  int preset = 0;
  while (Clock::now() < start + std::chrono::duration<double>(seconds)) {
    if (!counting && Clock::now() >= start) {
      startFrames = line.Count();
      counting = true;
    }
    for (int camera = 1; camera <= cameras; ++camera)
      Send(fd,
           Request("command", camera, ",\"command\":\"recall:" + std::to_string(preset) + "\""));
    preset = (preset + 1) % 200;
    Drain(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double rate = (line.Count() - startFrames) / seconds;
  std::printf("saturation: %.1f frames/s over %.0f s, %.1f %% of the line's %.1f; torn %llu\n",
              rate, seconds, 100.0 * rate / (1000.0 / kFrameMs), 1000.0 / kFrameMs,
              static_cast<unsigned long long>(line.Torn()));
  close(fd);
}

void Mixed(double seconds) {
  const TempDir temp("serve_bench");
  const std::string& dir = temp.path();
  Line line;
  Server server(line, 32, dir);
  const int control = ConnectUnix(server.socket);
  for (int camera = 1; camera <= 16; ++camera) {
    Send(control, Request("tour_start", camera, ",\"entries\":[\"1:0x4E4E:0\",\"2:0x4E4E:0\"]"));
    AwaitAnswer(control);
  }
  std::vector<int> jogs;
  for (int i = 0; i < 16; ++i) jogs.push_back(ConnectUnix(server.socket));
  const int holdMs = 250;
  struct Jog {
    int camera;
    bool holding = false;
    Clock::time_point lastRefresh, until, nextAction;
  };
  std::vector<Jog> state(16);
  std::mt19937 random(7);
  const auto start = Clock::now();
  for (int i = 0; i < 16; ++i) state[i] = Jog{17 + i, false, {}, {}, start};
  // Requests whose frame is looked for on the line: camera, kind, time.
  struct Expect {
    int address;
    Clock::time_point due;  // a stop request's time, or a hold's deadline
    bool hold;
  };
  std::vector<Expect> expects;
  const std::string moves[] = {"up", "down", "left", "right"};
  while (Clock::now() < start + std::chrono::duration<double>(seconds)) {
    const auto now = Clock::now();
    for (int i = 0; i < 16; ++i) {
      Jog& jog = state[i];
      if (now < jog.nextAction) continue;
      if (!jog.holding) {
        jog.holding = true;
        jog.until = now + std::chrono::milliseconds(200 + random() % 800);
      }
      if (now < jog.until) {
        Send(jogs[i], Request("hold", jog.camera,
                              ",\"command\":\"" + moves[jog.camera % 4] +
                                  "\",\"hold_ms\":" + std::to_string(holdMs)));
        jog.lastRefresh = now;
        jog.nextAction = now + std::chrono::milliseconds(100);
        continue;
      }
      // Let go: half the time an explicit stop, half the time the hold runs out.
      jog.holding = false;
      if (random() % 2 == 0) {
        Send(jogs[i], Request("stop", jog.camera));
        expects.push_back(Expect{jog.camera, Clock::now(), false});
      } else {
        expects.push_back(
            Expect{jog.camera, jog.lastRefresh + std::chrono::milliseconds(holdMs), true});
      }
      jog.nextAction = now + std::chrono::milliseconds(holdMs + 200 + random() % 300);
    }
    for (int fd : jogs) Drain(fd);
    Drain(control);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::vector<Line::Arrival> frames = line.Frames();
  std::vector<double> stopLate, holdLate;
  size_t missing = 0;
  for (const Expect& expect : expects) {
    bool found = false;
    for (const Line::Arrival& frame : frames) {
      if (frame.bytes[1] != expect.address || frame.bytes[2] != 0x80 || frame.bytes[3] != 0)
        continue;
      // A pseudo-terminal hands the frame over whole: `at` is its first
      // byte's time as much as its last's.
      const double late = Ms(frame.at - expect.due);
      // An earlier cycle's stop: cycles are at least 450 ms apart, and a
      // hold planned behind others may end several frame times early.
      if (late < -200) continue;
      (expect.hold ? holdLate : stopLate).push_back(late);
      if (std::getenv("SERVE_BENCH_DEBUG") != nullptr)
        std::fprintf(stderr, "%s camera %d late %.2f ms\n", expect.hold ? "hold" : "stop",
                     expect.address, late);
      found = true;
      break;
    }
    if (!found) ++missing;
  }
  std::printf(
      "mixed: %.0f s, 32 cameras (16 touring with zero dwells, 16 jogged), %zu frames, "
      "torn or interleaved %llu\n",
      seconds, frames.size(), static_cast<unsigned long long>(line.Torn()));
  std::printf(
      "mixed: stop request to its frame on the line: %zu stops, p50 %.2f ms, p99 %.2f ms "
      "(two frame times: %.2f ms)\n",
      stopLate.size(), Percentile(stopLate, 50), Percentile(stopLate, 99), 2 * kFrameMs);
  std::printf(
      "mixed: hold deadline to its stop on the line: %zu holds, p50 %.2f ms, p99 %.2f ms, "
      "max %.2f ms (one frame time: %.2f ms); %zu stops not found\n",
      holdLate.size(), Percentile(holdLate, 50), Percentile(holdLate, 99),
      Percentile(holdLate, 100), kFrameMs, missing);
  for (int fd : jogs) close(fd);
  close(control);
}

// Eight cameras whose holds end together, 100 rounds: each hold's stop on
// the line against the end of its hold (the time its request was written
// plus hold_ms; the server's clock starts a little later, so a stop on time
// shows slightly early).
void Holds(int rounds) {
  const TempDir temp("serve_bench");
  const std::string& dir = temp.path();
  Line line;
  const int cameras = 8;
  const int holdMs = 300;
  Server server(line, cameras, dir);
  std::vector<int> clients;
  for (int i = 0; i < cameras; ++i) clients.push_back(ConnectUnix(server.socket));
  std::vector<double> late;
  size_t missing = 0;
  for (int round = 0; round < rounds; ++round) {
    const size_t seen = line.Count();
    std::vector<Clock::time_point> ends(cameras);
    // Written back to back, so the holds end within a fraction of a frame.
    for (int i = 0; i < cameras; ++i) {
      ends[i] = Clock::now() + std::chrono::milliseconds(holdMs);
      Send(clients[i], Request("hold", i + 1,
                               ",\"command\":\"" + std::string(round % 2 ? "left" : "right") +
                                   "\",\"hold_ms\":" + std::to_string(holdMs)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs + 400));
    for (int fd : clients) Drain(fd);
    const std::vector<Line::Arrival> frames = line.Frames();
    for (int i = 0; i < cameras; ++i) {
      bool found = false;
      for (size_t f = seen; f < frames.size() && !found; ++f) {
        const auto& bytes = frames[f].bytes;
        if (bytes[1] != i + 1 || bytes[2] != 0x80 || bytes[3] != 0 || bytes[4] != 0) continue;
        late.push_back(Ms(frames[f].at - ends[i]));
        found = true;
      }
      if (!found) ++missing;
    }
  }
  std::printf(
      "holds: %d cameras ending together, %d rounds: end of hold to its stop on the line: "
      "min %.2f, p10 %.2f, p50 %.2f, p90 %.2f, p99 %.2f, max %.2f ms (one frame time: %.2f ms); "
      "%zu not found\n",
      cameras, rounds, Percentile(late, 0), Percentile(late, 10), Percentile(late, 50),
      Percentile(late, 90), Percentile(late, 99), Percentile(late, 100), kFrameMs, missing);
  for (int fd : clients) close(fd);
}

void Idle(double seconds) {
  const TempDir temp("serve_bench");
  const std::string& dir = temp.path();
  Line line;
  Server server(line, 4, dir);
  const int first = ConnectUnix(server.socket);
  const long before = ResidentKiB(server.pid);
  std::vector<int> clients{first};
  for (int i = 1; i < 1000; ++i) clients.push_back(ConnectUnix(server.socket));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu0 = ProcessSeconds(server.pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu1 = ProcessSeconds(server.pid);
  const long after = ResidentKiB(server.pid);
  std::printf(
      "idle: 1000 clients for %.0f s: server processor time %.3f s (%.2f %% of one core); "
      "resident %ld KiB (%ld KiB with one client)\n",
      seconds, cpu1 - cpu0, 100.0 * (cpu1 - cpu0) / seconds, after, before);
  for (int fd : clients) close(fd);
}

// 1,000 subscribers that never read while another client's commands
// send each of them about 3 MB of events: what the server grows by, per
// subscriber, and what it holds once they have left.
void Lagging() {
  const TempDir temp("serve_bench");
  const std::string& dir = temp.path();
  Line line;
  Server server(line, 4, dir);
  const int busy = ConnectUnix(server.socket);
  Send(busy, Request("cameras", 1));
  AwaitAnswer(busy);
  const long before = ResidentKiB(server.pid);
  std::vector<int> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(ConnectUnix(server.socket));
    Send(clients.back(), "{\"op\":\"subscribe\"}");
  }
  const auto start = Clock::now();
  for (int round = 0; round < 40; ++round) {
    std::string batch;
    for (int i = 0; i < 500; ++i)
      batch +=
          Request("command", 1, ",\"command\":\"recall:" + std::to_string(i % 200) + "\"") + "\n";
    if (write(busy, batch.data(), batch.size()) < 0) std::perror("write");
    for (int i = 0; i < 500; ++i) AwaitAnswer(busy);
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = ResidentKiB(server.pid);
  for (int fd : clients) close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long after = ResidentKiB(server.pid);
  std::printf(
      "lagging: 1000 subscribers that never read, 20,000 commands in %.1f s: resident %ld KiB "
      "(%ld KiB before), %.0f KiB a subscriber; %ld KiB 3 s after they left\n",
      took, peak, before, (peak - before) / 1000.0, after);
  close(busy);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string what = "all";
  int requests = 3000;
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--requests" && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      what = arg;
    }
  }
  if (what == "latency" || what == "all") Latency(requests);
  if (what == "saturation" || what == "all") Saturation(std::min(seconds, 10.0));
  if (what == "mixed" || what == "all") Mixed(seconds);
  if (what == "holds" || what == "all") Holds(100);
  if (what == "idle" || what == "all") Idle(std::min(seconds, 10.0));
  if (what == "lagging" || what == "all") Lagging();
  return 0;
}
