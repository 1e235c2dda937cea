// SPDX-License-Identifier: Apache-2.0
// tarvex through a serial device server to the simulated head, end to end:
// through ser2net (the server nobody here wrote) to `tarvex camera --pty`,
// and the same cases against the head's own network form (`tarvex camera
// --listen`), each with a raw TCP and an RFC 2217 port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/telnet.h"
#include "net_peer.h"
#include "ser2net_process.h"
#include "test_clock.h"
#include "text_search.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

// Reads a process's output until `done` holds or the time runs out.
bool WaitUntil(ToolProcess& process, const std::function<bool(const std::string&)>& done,
               int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(process.out())) {
    if (Clock::now() >= deadline) return false;
    process.WaitForOutput("\n\n", 50);  // never printed: only reads
  }
  return true;
}

// The value of "line" in the head's first record.
std::string LineOf(const std::string& out) {
  const std::string key = "\"line\":\"";
  const size_t at = out.find(key);
  if (at == std::string::npos) return "";
  return out.substr(at + key.size(), out.find('"', at + key.size()) - at - key.size());
}

struct Backend {
  const char* name;
  bool ser2net;
  bool rfc2217;
};

// A failing row is named by its name, the same in every build.
void PrintTo(const Backend& c, std::ostream* os) { *os << c.name; }

const Backend kBackends[] = {
    {"Head_tcp", false, false},
    {"Head_rfc2217", false, true},
    {"Ser2net_tcp", true, false},
    {"Ser2net_rfc2217", true, true},
};

// The head, and ser2net in front of it where the row says. Through
// ser2net's RFC 2217 port the line starts at 19200 bit/s with 2 stop bits,
// so that the head shows whether the client's 9600 8N1 was set.
class ThroughServer : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const Backend& b = GetParam();
    const std::string scheme = b.rfc2217 ? "rfc2217" : "tcp";
    std::vector<std::string> args = {"--json", "camera", "--for", "120"};
    if (b.ser2net) {
      args.push_back("--pty");
    } else {
      args.insert(args.end(), {"--listen", scheme + "://127.0.0.1:0"});
    }
    head_ = std::make_unique<ToolProcess>(args);
    ASSERT_TRUE(head_->WaitForOutput("\"type\":\"camera\"", 10000)) << "the head did not start";
    const std::string line = LineOf(head_->out());
    ASSERT_FALSE(line.empty()) << head_->out();
    if (!b.ser2net) {
      url_ = line;
      return;
    }
    server_ = std::make_unique<Ser2net>(b.rfc2217 ? "telnet(rfc2217),tcp" : "tcp", line,
                                        b.rfc2217 ? "19200n82" : "9600n81");
    ASSERT_TRUE(server_->running()) << "ser2net did not start (scripts/setup.sh installs it)";
    url_ = scheme + "://127.0.0.1:" + std::to_string(server_->port());
  }

  std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin(), {"--workdir", dir_.path()});
    return args;
  }

  // Ends the server: ser2net, or the head itself.
  void KillServer() {
    if (server_) {
      server_->Kill(SIGKILL);
    } else {
      head_->Signal(SIGKILL);
    }
  }

  TempDir dir_;
  std::unique_ptr<ToolProcess> head_;
  std::unique_ptr<Ser2net> server_;
  std::string url_;
};

TEST_P(ThroughServer, FramesWithByte0xFFArriveWholeOnALineSetAsAsked) {
  // The gap keeps the line held while the head reads the first frame's
  // settings; the settings given back at the end come after it.
  ToolProcess send(
      With({"send", "--port", url_, "--address", "0xFF", "--gap", "1500", "up", "stop"}));
  const bool arrived = WaitUntil(
      *head_,
      [](const std::string& out) { return Has(out, "\"last_frame\":\"EB FF 80 00 00 00 7F\""); },
      10000);
  const ToolResult result = send.Wait(10000);
  ASSERT_TRUE(arrived) << head_->out() << "\nsend: " << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string& out = head_->out();
  EXPECT_TRUE(Has(out, "\"frames\":1,\"last_frame\":\"EB FF 80 04 31 31 E5\"")) << out;
  EXPECT_FALSE(Has(out, "line_fault")) << out;
  // The line as the first frame found it; the stop may meet the settings
  // already given back.
  EXPECT_FALSE(Has(out.substr(0, out.find("\"last_frame\":\"EB FF 80 04")), "\"wrong\":true"))
      << out;
}

TEST_P(ThroughServer, CtrlCDuringSendDeliversTheStop) {
  ToolProcess send(
      With({"send", "--port", url_, "--address", "0xFF", "--gap", "20000", "up", "up"}));
  if (!WaitUntil(
          *head_, [](const std::string& out) { return Has(out, "\"last_frame\":\"EB FF 80 04"); },
          10000)) {
    send.Signal(SIGKILL);
    const ToolResult r = send.Wait(5000);
    FAIL() << head_->out() << "\nsend: " << r.out << r.err;
  }
  send.Signal(SIGINT);
  const ToolResult result = send.Wait(10000);
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_TRUE(WaitUntil(
      *head_,
      [](const std::string& out) {
        return Has(out, "\"frames\":2,\"last_frame\":\"EB FF 80 00 00 00 7F\"");
      },
      5000))
      << head_->out();
}

// Single-frame sends run back to back, as a script's loop runs them: each
// closes right after its frame, and ser2net flushes its device when a
// connection closes, so a client that does not wait for its frame to leave
// the serial port loses it. The sanitizers' builds start slower (a run
// takes about 1 s under ThreadSanitizer): fewer runs, within the head's
// --for.
#if defined(__SANITIZE_THREAD__)
constexpr int kBackToBackSends = 50;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kBackToBackSends = 200;
#else
constexpr int kBackToBackSends = 1000;
#endif

TEST_P(ThroughServer, BackToBackSingleFrameSendsLoseNothing) {
  int failed = 0;
  std::string firstFailure;
  for (int i = 0; i < kBackToBackSends; ++i) {
    const ToolResult result = RunTool(With({"send", "--port", url_, "--address", "1", "up"}));
    // The head's records are read as they come: a head stuck on a full pipe
    // reads no line, and ser2net's flush would take what it left.
    head_->WaitForOutput("\n\n", 1);
    if (result.status == 0) continue;
    if (failed++ == 0) firstFailure = result.err;
  }
  EXPECT_EQ(failed, 0) << firstFailure;
  const std::string count = "\"frames\":" + std::to_string(kBackToBackSends) + ",";
  EXPECT_TRUE(WaitUntil(
      *head_, [&](const std::string& out) { return Has(out, count); }, 10000))
      << "the head's last records: "
      << head_->out().substr(head_->out().size() - std::min<size_t>(head_->out().size(), 400));
}

TEST_P(ThroughServer, CtrlCDuringATourStopsTheRecalls) {
  ToolProcess tour(With({"tour", "--port", url_, "--address", "7", "1:0x3232:1", "2:0x3232:1"}));
  ASSERT_TRUE(WaitUntil(
      *head_, [](const std::string& out) { return Count(out, "\"last_frame\":\"EB 07 82") >= 2; },
      10000))
      << head_->out();
  tour.Signal(SIGINT);
  const ToolResult result = tour.Wait(10000);
  EXPECT_EQ(result.status, 130) << result.err;
  SleepMs(300);  // the last frame on its way
  head_->WaitForOutput("\n\n", 50);
  const size_t recalls = Count(head_->out(), "\"last_frame\":\"EB 07 82");
  SleepMs(2500);  // two dwells
  head_->WaitForOutput("\n\n", 50);
  EXPECT_EQ(Count(head_->out(), "\"last_frame\":\"EB 07 82"), recalls) << "the tour went on";
}

TEST_P(ThroughServer, AServerKilledDuringARunEndsItWithStatus1) {
  ToolProcess tour(With({"tour", "--port", url_, "--for", "60", "1:0x3232:2", "2:0x3232:2"}));
  ASSERT_TRUE(WaitUntil(
      *head_, [](const std::string& out) { return Has(out, "\"last_frame\":\"EB 01 82"); }, 10000))
      << head_->out();
  KillServer();
  const auto killed = Clock::now();
  const ToolResult result = tour.Wait(20000);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(Has(result.err, url_ + ": the server closed the connection") ||
              Has(result.err, url_ + ": the server reset the connection"))
      << result.err;
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - killed).count(), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Server, ThroughServer, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// A raw client's socket on the head's listener, IPv4 loopback.
int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(const std::string& url) {
  return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// The head's RFC 2217 form keeps what a client set and its line check
// judges it, as on a pseudo-terminal: a client at 19200 7E1.
TEST(HeadListener, ReportsTheSpeedAndFramingAClientSet) {
  using namespace cli::telnet;
  ToolProcess head({"--json", "camera", "--listen", "rfc2217://127.0.0.1:0", "--for", "60"});
  ASSERT_TRUE(head.WaitForOutput("\"type\":\"camera\"", 10000));
  const int fd = Connect(PortOf(LineOf(head.out())));
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> bytes = Verb(kWill, kComPort);
  for (const auto& setting : {Subnegotiation(kComPort, ComSetting(kSetBaudRate, 19200)),
                              Subnegotiation(kComPort, ComSetting(kSetDataSize, 7)),
                              Subnegotiation(kComPort, ComSetting(kSetParity, 3))})
    bytes.insert(bytes.end(), setting.begin(), setting.end());
  const std::vector<uint8_t> frame = {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD};
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(WaitUntil(
      head, [](const std::string& out) { return Has(out, "\"last_frame\":\"EB 17 80"); }, 10000))
      << head.out();
  const std::string& out = head.out();
  EXPECT_TRUE(Has(out, "\"setting\":\"speed\",\"wrong\":true")) << out;
  EXPECT_TRUE(Has(out, "\"setting\":\"data_bits\",\"wrong\":true") ||
              Has(out, "\"setting\":\"parity\",\"wrong\":true"))
      << out;
  // Every setting was answered with what the head kept.
  std::vector<uint8_t> answer(256);
  SleepMs(100);
  const ssize_t n = ::recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
  ::close(fd);
  ASSERT_GT(n, 0);
  answer.resize(static_cast<size_t>(n));
  Reader reader;
  std::vector<uint8_t> line;
  std::vector<Command> commands;
  reader.Feed(answer.data(), answer.size(), &line, &commands);
  std::vector<int64_t> kept;
  for (const Command& c : commands)
    if (c.verb == kSb && !c.payload.empty()) kept.push_back(ComValue(c.payload[0], c.payload));
  EXPECT_EQ(kept, (std::vector<int64_t>{19200, 7, 3}));
}

// Two clients' bytes meet on one line, as on a bus: a frame cut by the
// other client's frame is named as interleaved.
TEST(HeadListener, TwoClientsShareOneLineAndInterleavingIsNamed) {
  // A long gap limit: a loaded machine may pause between the pieces.
  ToolProcess head(
      {"--json", "camera", "--listen", "tcp://127.0.0.1:0", "--gap-limit", "2000", "--for", "60"});
  ASSERT_TRUE(head.WaitForOutput("\"type\":\"camera\"", 10000));
  const uint16_t port = PortOf(LineOf(head.out()));
  const int first = Connect(port);
  const int second = Connect(port);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  const uint8_t a[] = {0xEB, 0x01, 0x80, 0x04, 0x31, 0x31, 0xE7};
  const uint8_t b[] = {0xEB, 0x02, 0x80, 0x08, 0x31, 0x31, 0xEC};
  ASSERT_EQ(::send(second, b, sizeof b, MSG_NOSIGNAL), 7);
  ASSERT_TRUE(WaitUntil(
      head, [](const std::string& out) { return Has(out, "\"last_frame\":\"EB 02 80 08"); }, 10000))
      << head.out();
  ASSERT_EQ(::send(first, a, 3, MSG_NOSIGNAL), 3);
  SleepMs(5);
  ASSERT_EQ(::send(second, b, sizeof b, MSG_NOSIGNAL), 7);
  SleepMs(5);
  ASSERT_EQ(::send(first, a + 3, 4, MSG_NOSIGNAL), 4);
  EXPECT_TRUE(WaitUntil(
      head, [](const std::string& out) { return Has(out, "\"fault\":\"interleaved\""); }, 10000))
      << head.out();
  ::close(first);
  ::close(second);
}

// IPv6 in brackets, end to end: the head on [::1] and a host sending to it.
TEST(HeadListener, AnIpv6LoopbackLineCarriesTheFrames) {
  ToolProcess head({"--json", "camera", "--listen", "rfc2217://[::1]:0", "--for", "60"});
  ASSERT_TRUE(head.WaitForOutput("\"type\":\"camera\"", 10000));
  const std::string url = LineOf(head.out());
  ASSERT_EQ(url.rfind("rfc2217://[::1]:", 0), 0u) << url;
  TempDir dir;
  const ToolResult result =
      RunTool({"--workdir", dir.path(), "send", "--port", url, "--address", "0xFF", "up"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(WaitUntil(
      head,
      [](const std::string& out) { return Has(out, "\"last_frame\":\"EB FF 80 04 31 31 E5\""); },
      10000))
      << head.out();
}

}  // namespace
}  // namespace tarvex::testing
