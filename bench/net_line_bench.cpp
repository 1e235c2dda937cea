// SPDX-License-Identifier: Apache-2.0
// What a network line costs: the time from Control to the frame's last
// byte at the receiver over a local pseudo-terminal, tcp:// and rfc2217://
// on loopback (p50 and p99 of 10,000 frames, and the network's ratio to the
// pseudo-terminal in the same run); and `tarvex listen` over rfc2217:// fed
// by a server at a fully loaded 9600 bit/s line and at a 1 MB/s flood:
// frames sent and frames it reported. Then whole single-frame sessions
// (open, one frame, close) through ser2net as it is configured by default,
// with a raw and a telnet accepter, against socat as a raw relay: the time
// to the frame's arrival and to the end of the close (p50 and p99, and the
// ratio to socat). Linux only; the sessions need ser2net and socat.
//
// Usage: net_line_bench [SECONDS]   (each listen phase; default 5)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "camera/head_listener.h"
#include "camera/pseudo_terminal.h"
#include "host/host_module.h"
#include "host/open_line.h"
#include "net/telnet.h"

extern char** environ;

namespace {

using namespace tarvex::cli;
using tarvex::bench::Clock;
using tarvex::bench::FreePort;

constexpr int kFrames = 10000;
SerialPort* g_port = nullptr;

int Send(CXDrv*, int, const unsigned char* frame, int length, int) {
  g_port->Write(frame, static_cast<size_t>(length));
  return length;
}

// Something that reads the far end of the line.
struct Receiver {
  virtual ~Receiver() = default;
  virtual size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
};
struct PtyReceiver : Receiver {
  std::unique_ptr<platform::PseudoTerminal> pty;
  size_t Read(uint8_t* b, size_t c, int ms) override { return pty->Read(b, c, ms); }
};
struct NetReceiver : Receiver {
  std::unique_ptr<camera::HeadListener> listener;
  size_t Read(uint8_t* b, size_t c, int ms) override { return listener->Read(b, c, ms); }
};

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures Percentiles(std::vector<double> us) {
  return Figures{tarvex::bench::Percentile(us, 50), tarvex::bench::Percentile(us, 99)};
}

Figures Measure(const ModuleExports& exports, const std::string& where, Receiver& receiver,
                const ComParam& line) {
  LineOptions options;
  options.line = line;
  std::unique_ptr<SerialPort> port = OpenLine(where, options);
  g_port = port.get();
  CXDrv* camera = nullptr;
  exports.factory(&camera, 7, 0, Send, 0);
  camera->SetAddress(1, 0x17, 0);
  std::vector<double> us;
  us.reserve(kFrames);
  uint8_t buffer[64];
  for (int i = 0; i < kFrames; ++i) {
    const auto start = Clock::now();
    camera->Control(i % 2 == 0 ? 1 : 16, nullptr, 0);
    size_t got = 0;
    while (got < 7) {
      const size_t n = receiver.Read(buffer, sizeof buffer - got, 1000);
      if (n == 0) {
        std::fprintf(stderr, "%s: frame %d did not arrive\n", where.c_str(), i);
        break;
      }
      got += n;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  camera->Release();
  port->Close();
  return Percentiles(std::move(us));
}

// A small RFC 2217 server that agrees to everything, then streams frames
// (every fourth to address 0xFF, so doubled) at `bytesPerSecond`.
struct Streamer {
  int listener = -1;
  uint16_t port = 0;
  uint64_t framesSent = 0;
  std::thread thread;

  Streamer(double bytesPerSecond, double seconds) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    thread = std::thread([=] { Serve(bytesPerSecond, seconds); });
  }
  ~Streamer() {
    if (thread.joinable()) thread.join();
    ::close(listener);
  }

  void Serve(double bytesPerSecond, double seconds) {
    using namespace tarvex::cli::telnet;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    Reader reader;
    int answered = 0;
    uint8_t buffer[4096];
    while (answered < 10) {  // the five settings asked, then set
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::vector<uint8_t> line;
      std::vector<Command> commands;
      reader.Feed(buffer, static_cast<size_t>(n), &line, &commands);
      std::vector<uint8_t> answer;
      for (const Command& c : commands) {
        std::vector<uint8_t> bytes;
        if (c.verb == kWill) bytes = Verb(kDo, c.option);
        if (c.verb == kDo) bytes = Verb(kWill, c.option);
        if (c.verb == kSb && !c.payload.empty()) {
          const uint8_t code = c.payload[0];
          int64_t value = ComValue(code, c.payload);
          if (value == 0) value = code == kSetBaudRate ? 9600 : code == kSetDataSize ? 8 : 1;
          bytes = Subnegotiation(kComPort, ComSetting(code + kServerReply, value));
          ++answered;
        }
        answer.insert(answer.end(), bytes.begin(), bytes.end());
      }
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    // Frames paced in 10 ms slices.
    const auto start = Clock::now();
    double owed = 0;
    uint64_t i = 0;
    int slices = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      owed += bytesPerSecond * 0.01;
      std::vector<uint8_t> slice;
      while (owed >= 7) {
        const uint8_t address = i % 4 == 0 ? 0xFF : static_cast<uint8_t>(1 + i % 3);
        uint8_t f[7] = {0xEB, address, 0x80, 0x04, static_cast<uint8_t>(i % 64), 0x31, 0};
        f[6] = static_cast<uint8_t>(f[1] + f[2] + f[3] + f[4] + f[5]);
        AppendEscaped(f, 7, &slice);
        owed -= 7;
        ++i;
      }
      size_t done = 0;
      while (done < slice.size()) {
        const ssize_t n = ::send(client, slice.data() + done, slice.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * ++slices));
    }
    framesSent = i;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(client);  // listen then ends, its summary printed
  }
};

// `tarvex --json listen` on the streamer: the frames its summary counts.
long ListenFrames(const std::string& tool, uint16_t port, double* cpuSeconds) {
  const std::string out = std::filesystem::temp_directory_path() / "net_line_bench.out";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {tool, "--json", "listen", "--port",
                                   "rfc2217://127.0.0.1:" + std::to_string(port)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, tool.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  *cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(out);
  const size_t at = text.rfind("\"type\":\"summary\"");
  if (at == std::string::npos) return -1;
  const size_t frames = text.find("\"frames\":", at);
  return frames == std::string::npos ? -1 : std::stol(text.substr(frames + 9));
}

// A daemon of the benchmark's, ended at destruction; `port` once listening.
struct Daemon {
  pid_t pid = -1;
  explicit Daemon(const std::vector<std::string>& args, uint16_t port)
      : pid(tarvex::bench::Spawn(args)) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!Listening(port) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Daemon() {
    if (pid > 0) tarvex::bench::Stop(pid);
  }
  // Whether anything listens on the loopback port (/proc/net/tcp, state 0A).
  static bool Listening(uint16_t port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string row;
    while (std::getline(table, row))
      if (row.find(local) != std::string::npos && row.find(" 0A ") != std::string::npos)
        return true;
    return false;
  }
};

struct SessionFigures {
  Figures arrival;  // open to the frame's last byte at the pseudo-terminal
  Figures whole;    // open to the end of the close
  int lost = 0;
};

// `sessions` times: open `url`, write one frame, wait for it on `pty`, close.
SessionFigures Sessions(const std::string& url, platform::PseudoTerminal& pty, const ComParam& line,
                        int sessions) {
  LineOptions options;
  options.line = line;
  const uint8_t frame[7] = {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD};
  std::vector<double> arrival;
  std::vector<double> whole;
  SessionFigures figures;
  uint8_t buffer[64];
  for (int i = 0; i < sessions; ++i) {
    const auto start = Clock::now();
    std::unique_ptr<SerialPort> port = OpenLine(url, options);
    port->Write(frame, sizeof frame);
    size_t got = 0;
    while (got < sizeof frame) {
      const size_t n = pty.Read(buffer, sizeof buffer, 1000);
      if (n == 0) break;
      got += n;
    }
    arrival.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    port->Close();
    whole.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (got < sizeof frame) ++figures.lost;
    while (pty.Read(buffer, sizeof buffer, 0) > 0) {
    }
  }
  figures.arrival = Percentiles(arrival);
  figures.whole = Percentiles(whole);
  return figures;
}

// ser2net (its default configuration: no tcp(nodelay)) with a raw and a
// telnet accepter, and socat as the relay, each in front of one
// pseudo-terminal in turn.
void CompareRelays(const ComParam& line) {
  constexpr int kSessions = 300;
  const char* const dir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  const std::string config = std::string(dir) + "/net_line_bench.yaml";
  struct Row {
    const char* name;
    const char* scheme;
    const char* accepter;  // null: socat
  };
  const Row rows[] = {
      {"socat", "tcp", nullptr},
      {"ser2net tcp", "tcp", "tcp"},
      {"ser2net rfc2217", "rfc2217", "telnet(rfc2217),tcp"},
  };
  double floor[2] = {0, 0};
  for (const Row& row : rows) {
    const std::unique_ptr<platform::PseudoTerminal> pty = platform::PseudoTerminal::Open(line);
    const uint16_t port = FreePort();
    std::vector<std::string> args;
    if (row.accepter == nullptr) {
      args = {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
              "FILE:" + pty->hostPath() + ",raw,echo=0,b9600"};
    } else {
      std::ofstream(config) << "connection: &bench\n"
                            << "  accepter: " << row.accepter << ",127.0.0.1," << port << "\n"
                            << "  connector: serialdev," << pty->hostPath() << ",9600n81,local\n";
      args = {"ser2net", "-n", "-u", "-c", config};
    }
    Daemon daemon(args, port);
    if (!Daemon::Listening(port)) {
      std::printf("%-16s not run: %s did not start\n", row.name, args[0].c_str());
      continue;
    }
    const std::string url = std::string(row.scheme) + "://127.0.0.1:" + std::to_string(port);
    const SessionFigures f = Sessions(url, *pty, line, kSessions);
    if (row.accepter == nullptr) {
      floor[0] = f.arrival.p50;
      floor[1] = f.whole.p50;
    }
    std::printf(
        "%-16s %d sessions, %d lost: to the frame p50 %7.0f us p99 %7.0f us; to the close p50 "
        "%7.0f us p99 %7.0f us; p50 ratio to socat %.2f, %.2f\n",
        row.name, kSessions, f.lost, f.arrival.p50, f.arrival.p99, f.whole.p50, f.whole.p99,
        floor[0] > 0 ? f.arrival.p50 / floor[0] : 0, floor[1] > 0 ? f.whole.p50 / floor[1] : 0);
  }
  std::remove(config.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 5.0;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  HostModule module((self.parent_path() / "Tarvex.so").string());
  const ComParam line = module.DefaultLine();

  PtyReceiver pty;
  pty.pty = platform::PseudoTerminal::Open(line);
  const Figures local = Measure(module.exports(), pty.pty->hostPath(), pty, line);
  std::printf("%-10s p50 %8.1f us  p99 %8.1f us\n", "pty", local.p50, local.p99);
  for (const char* scheme : {"tcp", "rfc2217"}) {
    NetReceiver net;
    net.listener = camera::HeadListener::Open(
        ParseLineAddress("--listen", std::string(scheme) + "://127.0.0.1:0", true), line);
    const Figures f = Measure(module.exports(), net.listener->url(), net, line);
    std::printf("%-10s p50 %8.1f us  p99 %8.1f us  ratio to pty: p50 %.2f  p99 %.2f\n", scheme,
                f.p50, f.p99, f.p50 / local.p50, f.p99 / local.p99);
  }

  const std::string tool = (self.parent_path() / "tarvex").string();
  for (const double rate : {960.0, 1e6}) {
    Streamer streamer(rate, seconds);
    double cpu = 0;
    const long reported = ListenFrames(tool, streamer.port, &cpu);
    streamer.thread.join();  // framesSent is final
    std::printf(
        "listen rfc2217 at %9.0f B/s for %.0f s: %llu frames sent, %ld reported, "
        "processor %.2f s\n",
        rate, seconds, static_cast<unsigned long long>(streamer.framesSent), reported, cpu);
  }
  CompareRelays(line);
  return 0;
}
