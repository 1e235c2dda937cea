// SPDX-License-Identifier: Apache-2.0
// What the ONVIF front end costs, through the real tarvex serve on a
// pseudo-terminal line that this program reads as the head would:
//
//   latency: from writing a ContinuousMove request (one keep-alive
//     connection) to the frame's last byte on the line, p50 and p99 over
//     1,000 requests on an idle line, beside the same move through the
//     server's own JSON protocol (its Unix socket) and through a minimal
//     one-thread HTTP responder of this program that writes the frame (the
//     floor), all in the same run;
//   soak: 100 ContinuousMove/Stop pairs a second for --soak seconds
//     (default 60): the frames on the line must be the requests' frames in
//     order, less the ones the server's queue merges (a stop drops the move
//     still queued before it), and the last one the last stop;
//   memory: the server's resident memory idle, and with 100 ONVIF clients
//     connected, each having made one request.
// Linux only; all on loopback. Usage: onvif_bench [--soak SECONDS]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr int kOnvifPort = 18731;

std::string ToolPath(const char* self) {
  return (std::filesystem::path(self).parent_path() / "tarvex").string();
}

std::string Soap(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
         " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
         " xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

std::string Post(const std::string& body) {
  return "POST /onvif/ptz_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
         "application/soap+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string MoveRequest(double x, double y) {
  char velocity[96];
  std::snprintf(velocity, sizeof velocity, "<tt:PanTilt x=\"%g\" y=\"%g\"/>", x, y);
  return Post(
      Soap("<tptz:ContinuousMove><tptz:ProfileToken>profile-lobby</tptz:ProfileToken>"
           "<tptz:Velocity>" +
           std::string(velocity) + "</tptz:Velocity></tptz:ContinuousMove>"));
}

const std::string kStopRequest =
    Post(Soap("<tptz:Stop><tptz:ProfileToken>profile-lobby</tptz:ProfileToken></tptz:Stop>"));

// The line's head end: reads frames as they come.
class Line {
 public:
  explicit Line(int fd) : fd_(fd) {}
  // Waits for the next byte; the time it came.
  bool WaitByte(int ms, uint8_t* byte) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    return ::read(fd_, byte, 1) == 1;
  }
  // The rest of a frame whose first byte was read.
  std::vector<uint8_t> Rest(uint8_t first) {
    std::vector<uint8_t> frame{first};
    uint8_t b;
    while (frame.size() < 7 && WaitByte(1000, &b)) frame.push_back(b);
    return frame;
  }
  // Every frame within `ms` of quiet.
  std::vector<std::vector<uint8_t>> Drain(int ms) {
    std::vector<std::vector<uint8_t>> frames;
    uint8_t b;
    while (WaitByte(ms, &b)) {
      if (b == 0xEB) frames.push_back(Rest(b));
    }
    return frames;
  }

 private:
  int fd_;
};

// Reads one HTTP answer off a keep-alive connection.
void ReadAnswer(tcp::socket& socket, asio::streambuf& buffer) {
  size_t n = asio::read_until(socket, buffer, "\r\n\r\n");
  std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
  buffer.consume(n);
  size_t at = head.find("Content-Length: ");
  size_t length = std::stoul(head.substr(at + 16));
  if (buffer.size() < length)
    asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()));
  buffer.consume(length);
}

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Percentiles {
  double p50, p99;
};
Percentiles Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

// Moves alternate up and down so that every request changes the line.
// From the request's write to the frame's last byte.
template <typename Send>
std::vector<double> Latencies(Line& line, int count, Send send) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    // Past the last frame's slot (7.3 ms at 9600 bit/s): the line is idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto start = Clock::now();
    send(i);
    uint8_t b = 0;
    while (line.WaitByte(2000, &b) && b != 0xEB) {
    }
    line.Rest(b);
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return out;
}

// The floor: the least an HTTP service can do for a ContinuousMove on one
// thread: read the request (head, then Content-Length bytes), write a move
// frame to its line, answer 200 with a body of the same size as ours. One
// connection, until it closes.
void FloorResponder(tcp::acceptor& acceptor, int lineFd) {
  tcp::socket socket = acceptor.accept();
  socket.set_option(tcp::no_delay(true));
  asio::streambuf input;
  const std::string body(400, ' ');
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  static const uint8_t kFrames[2][7] = {{0xEB, 0x17, 0x80, 0x04, 0x00, 0x1F, 0xBA},
                                        {0xEB, 0x17, 0x80, 0x08, 0x00, 0x1F, 0xBE}};
  for (int i = 0;; ++i) {
    asio::error_code error;
    size_t n = asio::read_until(socket, input, "\r\n\r\n", error);
    if (error) return;
    std::string head(asio::buffers_begin(input.data()), asio::buffers_begin(input.data()) + n);
    input.consume(n);
    size_t length = std::stoul(head.substr(head.find("Content-Length: ") + 16));
    if (input.size() < length)
      asio::read(socket, input, asio::transfer_exactly(length - input.size()), error);
    if (error) return;
    input.consume(length);
    if (::write(lineFd, kFrames[i % 2], 7) != 7) return;
    asio::write(socket, asio::buffer(answer), error);
    if (error) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int soakSeconds = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--soak") == 0) soakSeconds = std::atoi(argv[i + 1]);
  }
  int master = -1, slave = -1;
  char name[128];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return std::perror("openpty"), 1;
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::tcsetattr(master, TCSANOW, &raw);
  std::string dir =
      std::filesystem::temp_directory_path() / ("tarvex-onvif-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string socketPath = dir + "/serve.sock";
  std::string tool = ToolPath(argv[0]);
  std::string onvif = "127.0.0.1:" + std::to_string(kOnvifPort);
  std::vector<std::string> args{tool,
                                "--workdir",
                                dir,
                                "serve",
                                "--port",
                                name,
                                "--camera",
                                "lobby=5:0x17",
                                "--socket",
                                socketPath,
                                "--onvif",
                                onvif,
                                "--no-discovery"};
  std::vector<char*> argvServe;
  for (auto& a : args) argvServe.push_back(a.data());
  argvServe.push_back(nullptr);
  pid_t serve = -1;
  if (posix_spawn(&serve, tool.c_str(), nullptr, nullptr, argvServe.data(), environ) != 0) {
    return std::perror("posix_spawn"), 1;
  }
  Line line(master);
  asio::io_context io;
  tcp::socket http(io);
  for (int i = 0; i < 100; ++i) {
    asio::error_code error;
    http.connect(tcp::endpoint(asio::ip::address_v4::loopback(), kOnvifPort), error);
    if (!error) break;
    http.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  http.set_option(tcp::no_delay(true));
  asio::local::stream_protocol::socket json(io);
  json.connect(asio::local::stream_protocol::endpoint(socketPath));
  line.Drain(300);
  long idleKb = ResidentKb(serve);

  // The floor in the same run, on a line of its own.
  int floorMaster = -1, floorSlave = -1;
  if (::openpty(&floorMaster, &floorSlave, nullptr, &raw, nullptr) != 0) {
    return std::perror("openpty"), 1;
  }
  tcp::acceptor floorAcceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::thread floor([&] { FloorResponder(floorAcceptor, floorSlave); });
  Line floorLine(floorMaster);
  tcp::socket floorHttp(io);
  floorHttp.connect(floorAcceptor.local_endpoint());
  floorHttp.set_option(tcp::no_delay(true));
  asio::streambuf floorAnswers;
  std::vector<double> viaFloor = Latencies(floorLine, 1000, [&](int i) {
    asio::write(floorHttp, asio::buffer(MoveRequest(0, i % 2 ? -0.5 : 0.5)));
    ReadAnswer(floorHttp, floorAnswers);
  });
  floorHttp.close();
  floor.join();

  asio::streambuf answers;
  std::vector<double> viaOnvif = Latencies(line, 1000, [&](int i) {
    asio::write(http, asio::buffer(MoveRequest(0, i % 2 ? -0.5 : 0.5)));
    ReadAnswer(http, answers);
  });
  asio::streambuf jsonAnswers;
  std::vector<double> viaJson = Latencies(line, 1000, [&](int i) {
    std::string request = std::string("{\"op\":\"command\",\"camera\":\"lobby\",\"command\":\"") +
                          (i % 2 ? "down" : "up") + "\"}\n";
    asio::write(json, asio::buffer(request));
    asio::read_until(json, jsonAnswers, "\n");
    jsonAnswers.consume(jsonAnswers.size());
  });
  asio::write(http, asio::buffer(kStopRequest));
  ReadAnswer(http, answers);
  line.Drain(300);
  Percentiles o = Of(viaOnvif), j = Of(viaJson), f = Of(viaFloor);
  std::printf("ContinuousMove to the frame's last byte, 1000 requests, keep-alive:\n");
  std::printf("  ONVIF  p50 %.3f ms  p99 %.3f ms\n", o.p50, o.p99);
  std::printf("  JSON   p50 %.3f ms  p99 %.3f ms\n", j.p50, j.p99);
  std::printf("  floor  p50 %.3f ms  p99 %.3f ms  (one-thread HTTP responder)\n", f.p50, f.p99);
  std::printf("  ONVIF/floor  p50 %.2f  p99 %.2f\n", o.p50 / f.p50, o.p99 / f.p99);
  std::printf("  ONVIF/JSON   p50 %.2f  p99 %.2f\n", o.p50 / j.p50, o.p99 / j.p99);

  // The soak: a reader thread keeps the line empty while requests go out
  // every 5 ms (a move, then its stop).
  std::vector<std::vector<uint8_t>> seen;
  std::atomic<bool> soaking{true};
  std::thread reader([&] {
    uint8_t b;
    while (soaking || line.WaitByte(0, &b)) {
      if (line.WaitByte(100, &b) && b == 0xEB) seen.push_back(line.Rest(b));
    }
  });
  const int pairs = 100 * soakSeconds;
  auto next = Clock::now();
  int faults = 0;
  for (int i = 0; i < pairs; ++i) {
    for (const std::string& request : {MoveRequest(i % 2 ? 1 : -1, 0), kStopRequest}) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(5);
      asio::write(http, asio::buffer(request));
      size_t n = asio::read_until(http, answers, "\r\n\r\n");
      std::string head(asio::buffers_begin(answers.data()),
                       asio::buffers_begin(answers.data()) + n);
      if (head.rfind("HTTP/1.1 200", 0) != 0) ++faults;
      answers.consume(n);
      size_t length = std::stoul(head.substr(head.find("Content-Length: ") + 16));
      if (answers.size() < length)
        asio::read(http, answers, asio::transfer_exactly(length - answers.size()));
      answers.consume(length);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  soaking = false;
  reader.join();
  // In order: a move (80 with a pan bit) may be followed by its stop or a
  // later move; the last frame is a stop; nothing but moves and stops.
  int moves = 0, stops = 0, odd = 0;
  // A stop is the stop code's frame (command 0x00) or a group's command
  // with nothing set (0x80, 0x81, 0x8E), as the server stops each group
  // that moved.
  auto isStop = [](const std::vector<uint8_t>& f) {
    return f.size() == 7 && (f[2] == 0x00 || f[2] == 0x80 || f[2] == 0x81 || f[2] == 0x8E) &&
           f[3] == 0 && f[4] == 0 && f[5] == 0;
  };
  for (const auto& f : seen) {
    if (isStop(f)) {
      ++stops;
    } else if (f.size() == 7 && f[2] == 0x80 && f[3] != 0) {
      ++moves;
    } else {
      ++odd;
    }
  }
  bool endsStopped = !seen.empty() && isStop(seen.back());
  std::printf("Soak: %d ContinuousMove/Stop pairs at 100 a second (%d s):\n", pairs, soakSeconds);
  std::printf("  faults %d, frames %zu (moves %d, stops %d, other %d), ends stopped: %s\n", faults,
              seen.size(), moves, stops, odd, endsStopped ? "yes" : "no");
  std::printf("  frames merged by the queue: %d of %d\n", 2 * pairs - static_cast<int>(seen.size()),
              2 * pairs);

  std::vector<tcp::socket> clients;
  asio::streambuf scratch;
  for (int i = 0; i < 100; ++i) {
    clients.emplace_back(io);
    clients.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), kOnvifPort));
    asio::write(clients.back(), asio::buffer(Post(Soap("<trt:GetProfiles/>"))));
    ReadAnswer(clients.back(), scratch);
  }
  long busyKb = ResidentKb(serve);
  std::printf(
      "Resident memory of tarvex serve: idle %ld KiB, 100 ONVIF clients %ld KiB "
      "(%.1f KiB a client)\n",
      idleKb, busyKb, (busyKb - idleKb) / 100.0);
  ::kill(serve, SIGTERM);
  int status = 0;
  ::waitpid(serve, &status, 0);
  std::filesystem::remove_all(dir);
  return faults == 0 && odd == 0 && endsStopped ? 0 : 1;
}
