// SPDX-License-Identifier: Apache-2.0
// The browser panel end to end: the built server with --http on a
// pseudo-terminal whose far end this program reads, and headless Chromium
// driven by bench/panel_driver.cjs (node, puppeteer-core).
//   press   a pointer down on "up" to the frame's first byte on the line,
//           p50/p99, beside the same request on the JSON Unix socket and on
//           a WebSocket of this program, taking turns in the same run
//   weight  every file of the page as served, and gzip -9 of it; load time
//           to DOMContentLoaded and to the first camera drawn, against a
//           bare page of the same server
//   panels  50 pages open in one Chromium: the server's processor time a
//           minute and its resident memory, against the server alone
// Usage: panel_bench [press|weight|panels|all] [--presses N] [--login]
//                    [--loads N] [--panels N] [--seconds S]
// --login: the press with a users file, every way logged in first.
// PANEL_TESTS names the browser tests' folder, whose puppeteer-core and
// pointer helpers the driver uses (default: this source tree's), and
// PANEL_CHROMIUM the browser (/usr/bin/chromium).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace tarvex::bench;
using Json = nlohmann::json;

// Nanoseconds of CLOCK_MONOTONIC, the clock the browser's times are in.
int64_t MonotonicNs(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Processor time of every thread of `pid` in nanoseconds (schedstat),
// where the clock ticks of ProcessSeconds would round a quiet minute to 0.
double RunSeconds(pid_t pid) {
  double ns = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "schedstat");
    double onCpu = 0;
    if (in >> onCpu) ns += onCpu;
  }
  return ns / 1e9;
}

// Waits until no frame has come for `quietMs`.
void WaitQuiet(Line& line, int quietMs) {
  for (size_t seen = line.Count();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
    const size_t now = line.Count();
    if (now == seen) return;
    seen = now;
  }
}

// The children still running: a run that gives up (std::exit) ends them
// too, rather than leave a server on a line nobody reads.
std::vector<pid_t>& Running() {
  static std::vector<pid_t> running;
  return running;
}
void EndRunning() { StopAll(Running()); }
void Forget(pid_t pid) {
  auto& running = Running();
  running.erase(std::remove(running.begin(), running.end(), pid), running.end());
}

// A child with its standard input and output on pipes (`in`, `out`).
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child SpawnPiped(const std::vector<std::string>& args) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) std::exit(1);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  child.in = toChild[1];
  child.out = fromChild[0];
  return child;
}

// tarvex serve on the line with --http and a Unix socket, cameras c1..cN.
// With `users` (name:password lines) the panel asks for a login.
struct Server {
  Server(Line& line, int cameras, const std::string& dir, const std::string& users = "")
      : socket(dir + "/serve.sock"), port(FreePort()) {
    std::vector<std::string> args{
        TARVEX_TOOL, "serve", "--port", line.device(),
        "--socket",  socket,  "--http", "127.0.0.1:" + std::to_string(port)};
    if (!users.empty()) {
      const std::string file = dir + "/users";
      std::ofstream(file) << users;
      chmod(file.c_str(), 0600);
      args.insert(args.end(), {"--users", file});
    }
    for (int i = 1; i <= cameras; ++i)
      args.insert(args.end(), {"--camera", "c" + std::to_string(i) + "=" + std::to_string(i) + ":" +
                                               std::to_string(i)});
    pid = Spawn(args);
    Running().push_back(pid);
    // It takes requests once it has stopped every group of every camera.
    Line::Arrival arrival;
    if (!line.WaitFrame(line.Count() + cameras * 3 - 1, 10000, &arrival)) {
      std::fprintf(stderr, "the server wrote no launch stops\n");
      std::exit(1);
    }
    WaitQuiet(line, 50);
  }
  ~Server() {
    Forget(pid);
    Stop(pid);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string socket;
  unsigned port;
  pid_t pid;
};

void WriteAll(int fd, const std::string& bytes) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::perror("write");
}

int ConnectLoopback(unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "cannot connect to port %u\n", port);
    std::exit(1);
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Logs in as the page's form does: the session cookie, as `name=value`.
std::string LogIn(unsigned port, const std::string& user, const std::string& password) {
  const int fd = ConnectLoopback(port);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string form = "user=" + user + "&password=" + password;
  WriteAll(fd, "POST /login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                   "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(fd);
  const size_t at = answer.find("Set-Cookie: ");
  if (answer.rfind("HTTP/1.1 204", 0) != 0 || at == std::string::npos) {
    std::fprintf(stderr, "the login was refused: %s\n", answer.c_str());
    std::exit(1);
  }
  const size_t from = at + 12;
  return answer.substr(from, answer.find_first_of(";\r", from) - from);
}

// Reads and throws away what the server sent (answers), without waiting.
void Drain(int fd) {
  char buffer[65536];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// A WebSocket client of this program on /ws, as the page's is, without a
// browser: masked text messages out, whatever comes in thrown away.
class WebSocket {
 public:
  // `cookie`: a session's, where the server asks for a login.
  WebSocket(unsigned port, const std::string& cookie) : fd_(ConnectLoopback(port)) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    WriteAll(fd_, "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                      (cookie.empty() ? "" : "\r\nCookie: " + cookie) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: YmVuY2hiZW5jaGJlbmNoIQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && read(fd_, &c, 1) == 1) head += c;
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
      std::fprintf(stderr, "no WebSocket on /ws: %s\n", head.c_str());
      std::exit(1);
    }
  }
  ~WebSocket() { close(fd_); }
  int fd() const { return fd_; }
  void SendText(const std::string& text) {
    static constexpr uint8_t kMask[4] = {0x1f, 0x2e, 0x3d, 0x4c};
    std::string frame{'\x81'};
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xff);
    }
    frame.append(reinterpret_cast<const char*>(kMask), 4);
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ kMask[i % 4]);
    WriteAll(fd_, frame);
  }

 private:
  int fd_ = -1;
};

// The node program that drives Chromium, a JSON line each way.
class Driver {
 public:
  Driver() {
    const char* tests = std::getenv("PANEL_TESTS");
    setenv("PANEL_TESTS", tests ? tests : TARVEX_PANEL_TESTS, 1);
    child_ = SpawnPiped({"node", TARVEX_PANEL_DRIVER});
    Running().push_back(child_.pid);
    const char* chromium = std::getenv("PANEL_CHROMIUM");
    const Json launched =
        Ask({{"do", "launch"}, {"chromium", chromium ? chromium : "/usr/bin/chromium"}});
    std::printf("browser: %s\n", launched.value("version", "?").c_str());
  }
  ~Driver() {
    Forget(child_.pid);
    close(child_.in);
    waitpid(child_.pid, nullptr, 0);
    close(child_.out);
  }
  Json Ask(const Json& request) {
    WriteAll(child_.in, request.dump() + "\n");
    std::string line;
    char c;
    while (read(child_.out, &c, 1) == 1 && c != '\n') line += c;
    Json answer = Json::parse(line.empty() ? "{\"error\":\"the driver ended\"}" : line);
    if (answer.contains("error")) {
      std::fprintf(stderr, "driver, %s: %s\n", request.value("do", "").c_str(),
                   answer["error"].get<std::string>().c_str());
      std::exit(1);
    }
    return answer;
  }

 private:
  Child child_;
};

void PrintFigures(const char* what, const std::vector<double>& ms) {
  std::printf("press: %s, %zu presses: p50 %.3f ms, p99 %.3f ms\n", what, ms.size(),
              Percentile(ms, 50), Percentile(ms, 99));
}

void PrintRatio(const char* what, const std::vector<double>& ms, const std::vector<double>& floor) {
  std::printf("press: ratio %s: p50 %.2f, p99 %.2f\n", what,
              Percentile(ms, 50) / Percentile(floor, 50),
              Percentile(ms, 99) / Percentile(floor, 99));
}

// How a press reaches the line: through the page, the browser's floor
// beside it, or the page's request written by this program.
enum class Way { kPage, kBrowserFloor, kUnixSocket, kWebSocket };

struct PressRun {
  Line& line;
  Driver& driver;
  int unix;
  WebSocket& ws;
  std::string hold, stop;  // the page's own messages

  int64_t FrameAfter(size_t seen) {
    Line::Arrival arrival;
    if (!line.WaitFrame(seen, 5000, &arrival)) {
      std::fprintf(stderr, "press: no frame\n");
      std::exit(1);
    }
    return MonotonicNs(arrival.at);
  }
  // A press in the browser: the event's and the dispatch's distance to the
  // frame, and from the event to the page's first handler.
  struct Browser {
    double fromEvent, fromDispatch, toHandler;
  };
  Browser InBrowser(const Json& where) {
    const size_t seen = line.Count();
    Json request = where;
    request["do"] = "press";
    const Json pressed = driver.Ask(request);
    const int64_t frame = FrameAfter(seen);
    if (pressed["sent"].is_null() || pressed["pressed"].is_null()) {
      std::fprintf(stderr, "press: the page sent no hold\n");
      std::exit(1);
    }
    if (hold.empty()) hold = pressed["sent"].get<std::string>();
    const double event = pressed["pressed"].get<double>();
    const Browser figures{(frame - event) / 1e6,
                          (frame - pressed["dispatched"].get<double>()) / 1e6,
                          (pressed["handled"].get<double>() - event) / 1e6};
    const Json released = driver.Ask({{"do", "release"}});
    if (stop.empty() && !released["sent"].is_null()) stop = released["sent"].get<std::string>();
    WaitQuiet(line, 30);
    return figures;
  }
  double Written(Way way) {
    const size_t seen = line.Count();
    const int64_t sent = MonotonicNs(Clock::now());
    if (way == Way::kUnixSocket)
      WriteAll(unix, hold + "\n");
    else
      ws.SendText(hold);
    const double ms = (FrameAfter(seen) - sent) / 1e6;
    if (way == Way::kUnixSocket)
      WriteAll(unix, stop + "\n");
    else
      ws.SendText(stop);
    WaitQuiet(line, 30);
    Drain(unix);
    Drain(ws.fd());
    return ms;
  }
};

// The ways take turns, so that each meets the same load; each waits for
// its frame and its stop's, and the line to be idle for a few frame times,
// before the next.
// With `login`, the server has a users file and every way logs in first:
// the page through its form, the benchmark's WebSocket with a cookie of
// its own.
void Press(int presses, bool login) {
  const TempDir dir("panel_bench");
  Line line;
  Server server(line, 1, dir.path(), login ? "bench:bench-secret\n" : "");
  Driver driver;
  Json open{{"do", "open"}, {"url", server.Url("/")}, {"camera", "c1"}, {"count", 1}};
  if (login) open["login"] = {{"user", "bench"}, {"password", "bench-secret"}};
  const Json opened = driver.Ask(open);
  std::printf("press: %s\n", login ? "logged in (--users)" : "no login");
  const Json& check = opened["check"];
  std::printf(
      "press: the page's clock, mapped to ours, read %.3f ms after our read before it and %.3f "
      "ms before our read after it\n",
      (check["mapped"].get<double>() - check["before"].get<double>()) / 1e6,
      (check["after"].get<double>() - check["mapped"].get<double>()) / 1e6);
  const int unix = ConnectUnix(server.socket);
  WebSocket ws(server.port, login ? LogIn(server.port, "bench", "bench-secret") : "");
  PressRun run{line, driver, unix, ws, {}, {}};
  const Json page{{"control", "up"}}, floor{{"selector", "#__benchFloor"}};
  for (int i = 0; i < 5; ++i) run.InBrowser(page);  // and learn the page's messages
  if (run.stop.empty()) {
    std::fprintf(stderr, "press: the page sent no stop at the release\n");
    std::exit(1);
  }
  driver.Ask({{"do", "floor"}, {"hold", run.hold}, {"stop", run.stop}});
  std::vector<double> fromEvent, fromDispatch, toHandler, floorEvent, overUnix, overWs;
  for (int i = 0; i < presses; ++i) {
    const PressRun::Browser onPage = run.InBrowser(page);
    fromEvent.push_back(onPage.fromEvent);
    fromDispatch.push_back(onPage.fromDispatch);
    toHandler.push_back(onPage.toHandler);
    floorEvent.push_back(run.InBrowser(floor).fromEvent);
    overUnix.push_back(run.Written(Way::kUnixSocket));
    overWs.push_back(run.Written(Way::kWebSocket));
  }
  std::printf("press: the page's hold: %s; its release: %s\n", run.hold.c_str(), run.stop.c_str());
  PrintFigures("page, from the pointerdown event's time", fromEvent);
  PrintFigures("page, from the bench's pointer dispatch", fromDispatch);
  PrintFigures("page, event to its first handler", toHandler);
  PrintFigures("browser floor (a bare button and WebSocket), from the event", floorEvent);
  PrintFigures("JSON, Unix socket", overUnix);
  PrintFigures("JSON, this program's WebSocket", overWs);
  PrintRatio("page (event) / Unix socket", fromEvent, overUnix);
  PrintRatio("page (dispatch) / Unix socket", fromDispatch, overUnix);
  PrintRatio("page (event) / browser floor", fromEvent, floorEvent);
  PrintRatio("browser floor / Unix socket", floorEvent, overUnix);
  PrintRatio("WebSocket / Unix socket", overWs, overUnix);
  close(unix);
}

void PrintLoads(const char* what, const Json& loads, const char* key) {
  std::vector<double> ms;
  for (const Json& load : loads)
    if (load[key].is_number()) ms.push_back(load[key].get<double>());
  std::printf("weight: %s, %zu loads: p50 %.1f ms, p99 %.1f ms\n", what, ms.size(),
              Percentile(ms, 50), Percentile(ms, 99));
}

void Weight(int loads) {
  const TempDir dir("panel_bench");
  Line line;
  Server server(line, 1, dir.path());
  Driver driver;
  const Json weighed = driver.Ask({{"do", "weight"}, {"url", server.Url("/")}, {"camera", "c1"}});
  long bytes = 0, gzip = 0, wire = 0;
  size_t files = 0;
  for (const Json& file : weighed["files"]) {
    const bool counted = file["file"].get<bool>();
    std::printf("weight: %s %s (%d, %s): %ld bytes, gzip -9 %ld, %ld over the connection\n",
                counted ? "file" : "request", file["path"].get<std::string>().c_str(),
                file["status"].get<int>(), file["type"].get<std::string>().c_str(),
                file["bytes"].get<long>(), file["gzip"].get<long>(), file["wire"].get<long>());
    if (!counted) continue;
    ++files;
    bytes += file["bytes"].get<long>();
    gzip += file["gzip"].get<long>();
    wire += file["wire"].get<long>();
  }
  std::printf("weight: the page, %zu files: %ld bytes, gzip -9 %ld, %ld over the connection\n",
              files, bytes, gzip, wire);
  // The bare page: what the same server answers for a path it does not
  // serve, a document without scripts or styles.
  const Json bare = driver.Ask({{"do", "load"},
                                {"url", server.Url("/bench-bare-page")},
                                {"camera", "c1"},
                                {"count", loads},
                                {"drawn", false}});
  const Json panel = driver.Ask({{"do", "load"},
                                 {"url", server.Url("/")},
                                 {"camera", "c1"},
                                 {"count", loads},
                                 {"drawn", true}});
  PrintLoads("bare page, DOMContentLoaded", bare["loads"], "dcl");
  PrintLoads("panel, DOMContentLoaded", panel["loads"], "dcl");
  PrintLoads("panel, first camera in the document", panel["loads"], "shown");
  PrintLoads("panel, first camera drawn (the next animation frame)", panel["loads"], "drawn");
}

void Panels(int count, double seconds) {
  const TempDir dir("panel_bench");
  Line line;
  Server server(line, 4, dir.path());
  auto measure = [&](const char* what) {
    const double cpu0 = RunSeconds(server.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = RunSeconds(server.pid) - cpu0;
    const long rss = ResidentKiB(server.pid);
    std::printf("panels: %s, %.0f s: processor %.4f s (%.4f s a minute), resident %ld KiB\n", what,
                seconds, cpu, cpu * 60 / seconds, rss);
    return std::make_pair(cpu * 60 / seconds, rss);
  };
  const auto alone = measure("the server alone");
  Driver driver;
  const auto open0 = Clock::now();
  const Json opened =
      driver.Ask({{"do", "open"}, {"url", server.Url("/")}, {"camera", "c1"}, {"count", count}});
  std::printf("panels: %d pages open and drawn in %.1f s, %d of them visible\n", count,
              std::chrono::duration<double>(Clock::now() - open0).count(),
              opened["visible"].get<int>());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string label = std::to_string(count) + " panels open";
  const auto open = measure(label.c_str());
  std::printf(
      "panels: %d panels: %.3f s of processor a minute more (%.2f ms a panel), %ld KiB more "
      "(%.1f KiB a panel)\n",
      count, open.first - alone.first, (open.first - alone.first) * 1000 / count,
      open.second - alone.second, double(open.second - alone.second) / count);
  // One operator holds "up" on the first page while the others watch: its
  // refreshes, and the events each of them brings every panel.
  driver.Ask({{"do", "press"}, {"control", "up"}, {"front", true}});
  const std::string holding = std::to_string(count) + " panels open, one holding \"up\"";
  const auto held = measure(holding.c_str());
  driver.Ask({{"do", "release"}});
  std::printf("panels: one held move watched by %d panels: %.3f s of processor a minute more\n",
              count, held.first - alone.first);
  driver.Ask({{"do", "closeAll"}});
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::atexit(EndRunning);
  std::string what = "all";
  int presses = 300, loads = 30, panels = 50;
  bool login = false;
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--presses" && i + 1 < argc) {
      presses = std::atoi(argv[++i]);
    } else if (arg == "--loads" && i + 1 < argc) {
      loads = std::atoi(argv[++i]);
    } else if (arg == "--panels" && i + 1 < argc) {
      panels = std::atoi(argv[++i]);
    } else if (arg == "--login") {
      login = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      what = arg;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (what == "press" || what == "all") Press(presses, login);
  if (what == "weight" || what == "all") Weight(loads);
  if (what == "panels" || what == "all") Panels(panels, seconds);
  return 0;
}
