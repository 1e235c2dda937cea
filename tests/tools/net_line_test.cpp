// SPDX-License-Identifier: Apache-2.0
// tarvex on a line behind a serial device server, against scripted servers
// on loopback: the exact frames, the RFC 2217 negotiation as a table of
// server answers, and the failures as a table by transport.
#include "net/net_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/telnet.h"
#include "net_peer.h"
#include "text_search.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = PeerScript::Kind;

// Address 0xFF: the frames carry 0xFF, doubled on a Telnet connection.
const Bytes kUpAndStop = {0xEB, 0xFF, 0x80, 0x04, 0x31, 0x31, 0xE5,
                          0xEB, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F};
const Bytes kStopAfterUp = {0xEB, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F};

bool HasFrameStart(const Bytes& bytes) {
  for (const uint8_t b : bytes)
    if (b == 0xEB) return true;
  return false;
}

class NetLineTest : public ::testing::Test {
 protected:
  std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin(), {"--workdir", dir_.path()});
    return args;
  }
  TempDir dir_;
};

TEST_F(NetLineTest, RawTcpCarriesTheExactFrames) {
  NetPeer peer;
  const ToolResult result =
      RunTool(With({"send", "--port", peer.Url("tcp"), "--address", "0xFF", "up", "stop"}));
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(peer.WaitForBytes(kUpAndStop.size(), 5000));
  EXPECT_EQ(peer.Received(), kUpAndStop);
}

// A serial device server on a Unix domain socket, through the same stream
// backend as TCP.
TEST_F(NetLineTest, AUnixSocketCarriesTheExactFrames) {
  const std::string path = dir_.path() + "/line.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ToolProcess tool(With({"send", "--port", "unix://" + path, "--address", "0xFF", "up", "stop"}));
  pollfd wait{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10000), 1);
  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  Bytes received;
  for (;;) {
    pollfd more{client, POLLIN, 0};
    if (::poll(&more, 1, 10000) != 1) break;
    uint8_t buffer[64];
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // the tool closed its end
    received.insert(received.end(), buffer, buffer + n);
  }
  ::close(client);
  ::close(listener);
  const ToolResult result = tool.Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(received, kUpAndStop);
}

TEST_F(NetLineTest, Rfc2217SetsTheLineSendsWholeFramesAndGivesTheSettingsBack) {
  NetPeer peer(PeerScript{Kind::kComPort});
  const ToolResult result =
      RunTool(With({"send", "--port", peer.Url("rfc2217"), "--address", "0xFF", "up", "stop"}));
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(peer.WaitForClientClose(5000));
  EXPECT_EQ(peer.Received(), kUpAndStop);
  // Asked (0), set to the module's 9600 8N1 without flow control, the speed
  // asked again after the frames (its answer says the server has them),
  // and given back what the server answered first (2400 bit/s here).
  const std::vector<std::pair<int, uint32_t>> expected = {
      {1, 0},    {2, 0}, {3, 0}, {4, 0}, {5, 0},  //
      {1, 9600}, {2, 8}, {3, 1}, {4, 1}, {5, 1},  //
      {1, 0},                                     //
      {1, 2400}, {2, 8}, {3, 1}, {4, 1}, {5, 1},
  };
  EXPECT_EQ(peer.Settings(), expected);
}

// A server that empties its device's buffers when the connection closes
// throws away what has not left the serial port: the close waits at least
// the frame's time on the line (7 bytes at 9600 bit/s, 7.3 ms) after the
// server has it, on both TCP forms.
TEST_F(NetLineTest, TheCloseWaitsForTheLastFrameToLeaveTheFarEndsPort) {
  for (const char* scheme : {"tcp", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    NetPeer peer(PeerScript{std::string(scheme) == "tcp" ? Kind::kRaw : Kind::kComPort});
    const ToolResult result =
        RunTool(With({"send", "--port", peer.Url(scheme), "--address", "0xFF", "stop"}));
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(peer.WaitForClientClose(5000));
    EXPECT_GE(peer.HeldAfterLastByte(), std::chrono::microseconds(7300));
  }
}

struct NegotiationCase {
  const char* name;
  PeerScript script;
  int status;
  const char* words;  // in the error; null for none
};

// A failing row is named by its name, the same in every build.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

const NegotiationCase kNegotiations[] = {
    {"Agrees", {Kind::kComPort}, 0, nullptr},
    {"KeepsAnotherSpeed",
     {Kind::kComPort, 19200},
     1,
     "the server kept 19200 bit/s (asked for 9600); no frame was sent"},
    {"NeverAnswersTheSettings",
     {Kind::kComPort, 0, false},
     1,
     "the server did not answer SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, "
     "SET-CONTROL"},
    {"RawPort",
     {Kind::kRaw},
     1,
     "the server does not speak RFC 2217; for a raw TCP port use tcp://"},
    // The server's own bytes could lose a 0xFF or gain a NUL on the way.
    {"RefusesBinaryTowardsTheClient",
     {Kind::kComPort, 0, true, false, -1, false},
     1,
     "the server refuses Telnet BINARY (RFC 856) both ways"},
    {"PlainTelnet",
     {Kind::kPlainTelnet},
     1,
     "the server speaks Telnet but refuses COM-PORT-OPTION (RFC 2217), so it cannot set the "
     "line; for a raw TCP port use tcp://"},
};

class Negotiation : public NetLineTest, public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(Negotiation, SaysWhatTheServerDidBeforeAnyFrame) {
  const NegotiationCase& c = GetParam();
  NetPeer peer(c.script);
  const ToolResult result =
      RunTool(With({"send", "--port", peer.Url("rfc2217"), "up", "stop"}), 20000);
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.words == nullptr) return;
  EXPECT_TRUE(Has(result.err, peer.Url("rfc2217") + ": ")) << result.err;
  EXPECT_TRUE(Has(result.err, c.words)) << result.err;
  EXPECT_FALSE(HasFrameStart(peer.Received()));
}

INSTANTIATE_TEST_SUITE_P(Server, Negotiation, ::testing::ValuesIn(kNegotiations),
                         [](const auto& info) { return std::string(info.param.name); });

// The client's side of Telnet option negotiation, against commands a server
// sends after the client's offers (WILL BINARY, WILL COM-PORT-OPTION, DO
// BINARY): each command a server may send on either side of an option, and
// what the client answers. Only a change is answered, so that two ends
// never loop on one option.
namespace telnet = cli::telnet;
using cli::TelnetState;
using Answer = TelnetState::Answer;
using Negotiated = std::vector<std::pair<uint8_t, uint8_t>>;  // (verb, option)

constexpr uint8_t kEcho = 1;           // refused: the marker that ends a case
constexpr uint8_t kTerminalType = 24;  // refused like any option it does not need

struct OptionCase {
  const char* name;
  Negotiated server;  // after the client's offers
  Negotiated want;    // the client's answers, in order
  Answer comPort;
  Answer binaryOut;
  Answer binaryIn;
};

// A failing row is named by its name, the same in every build.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

const OptionCase kOptionCases[] = {
    {"AgreementsToItsOffersGetNoAnswer",
     {{telnet::kDo, telnet::kBinary},
      {telnet::kDo, telnet::kComPort},
      {telnet::kWill, telnet::kBinary}},
     {},
     Answer::kAgreed,
     Answer::kAgreed,
     Answer::kAgreed},
    {"RefusalsOfItsOffersGetNoAnswer",
     {{telnet::kDont, telnet::kBinary},
      {telnet::kDont, telnet::kComPort},
      {telnet::kWont, telnet::kBinary}},
     {},
     Answer::kRefused,
     Answer::kRefused,
     Answer::kRefused},
    {"AnOptionItWantsIsAgreedOnceOnEitherSide",
     {{telnet::kDo, telnet::kSuppressGoAhead},
      {telnet::kDo, telnet::kSuppressGoAhead},
      {telnet::kWill, telnet::kSuppressGoAhead},
      {telnet::kWill, telnet::kSuppressGoAhead}},
     {{telnet::kWill, telnet::kSuppressGoAhead}, {telnet::kDo, telnet::kSuppressGoAhead}},
     Answer::kNone,
     Answer::kNone,
     Answer::kNone},
    {"AnOptionItDoesNotNeedIsRefusedEveryTime",
     {{telnet::kDo, kTerminalType}, {telnet::kDo, kTerminalType}, {telnet::kWill, kTerminalType}},
     {{telnet::kWont, kTerminalType},
      {telnet::kWont, kTerminalType},
      {telnet::kDont, kTerminalType}},
     Answer::kNone,
     Answer::kNone,
     Answer::kNone},
    // The client asks the server to set the line; it serves no line itself.
    {"TheServersOwnComPortOptionIsRefused",
     {{telnet::kWill, telnet::kComPort}},
     {{telnet::kDont, telnet::kComPort}},
     Answer::kNone,
     Answer::kNone,
     Answer::kNone},
    {"AnAgreementTakenBackIsAnsweredOnce",
     {{telnet::kDo, telnet::kBinary},
      {telnet::kDont, telnet::kBinary},
      {telnet::kDont, telnet::kBinary},
      {telnet::kWill, telnet::kBinary},
      {telnet::kWont, telnet::kBinary},
      {telnet::kWont, telnet::kBinary}},
     {{telnet::kWont, telnet::kBinary}, {telnet::kDont, telnet::kBinary}},
     Answer::kNone,
     Answer::kRefused,
     Answer::kRefused},
};

// A loopback listener that takes the one client NetLine::Open makes.
class RawServer {
 public:
  RawServer() { listener_ = Listen(1, 0, &port_); }
  ~RawServer() {
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  bool Accept() {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 5000) != 1) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The client's Telnet commands until `last` comes (included), or five
  // seconds.
  Negotiated ReadUntil(std::pair<uint8_t, uint8_t> last) {
    Negotiated seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait{client_, POLLIN, 0};
      if (::poll(&wait, 1, 50) != 1) continue;
      Bytes buffer(256);
      const ssize_t n = ::recv(client_, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      Bytes line;
      std::vector<telnet::Command> commands;
      reader_.Feed(buffer.data(), static_cast<size_t>(n), &line, &commands);
      for (const telnet::Command& c : commands) {
        seen.emplace_back(c.verb, c.option);
        if (seen.back() == last) return seen;
      }
    }
    return seen;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  telnet::Reader reader_;
};

class OptionNegotiation : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionNegotiation, AnswersOnlyAChange) {
  const OptionCase& c = GetParam();
  RawServer server;
  cli::LineAddress address;
  address.kind = cli::LineAddress::Kind::kRfc2217;
  address.host = "127.0.0.1";
  address.port = server.port();
  const std::unique_ptr<cli::NetLine> line = cli::NetLine::Open(address, 5000, false, 9600);
  ASSERT_TRUE(server.Accept());
  line->StartTelnet();
  ASSERT_EQ(server.ReadUntil({telnet::kDo, telnet::kBinary}).size(), 3u);
  Bytes script;
  for (const auto& [verb, option] : c.server) {
    const Bytes bytes = telnet::Verb(verb, option);
    script.insert(script.end(), bytes.begin(), bytes.end());
  }
  const Bytes marker = telnet::Verb(telnet::kDo, kEcho);
  script.insert(script.end(), marker.begin(), marker.end());
  server.Send(script);
  Negotiated want = c.want;
  want.emplace_back(telnet::kWont, kEcho);
  EXPECT_EQ(server.ReadUntil(want.back()), want);
  const TelnetState state = line->telnet();
  EXPECT_EQ(state.comPort, c.comPort);
  EXPECT_EQ(state.binaryOut, c.binaryOut);
  EXPECT_EQ(state.binaryIn, c.binaryIn);
  line->Close();
}

INSTANTIATE_TEST_SUITE_P(Server, OptionNegotiation, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The failures, each in plain words with exit status 1, on both TCP forms.
struct FailureCase {
  const char* name;
  const char* words;
};

// A failing row is named by its name, the same in every build.
void PrintTo(const std::tuple<FailureCase, const char*>& c, std::ostream* os) {
  *os << std::get<0>(c).name << " over " << std::get<1>(c);
}

const FailureCase kFailures[] = {
    {"NothingListens", "nothing listens there (connection refused)"},
    {"NameDoesNotResolve", "the host name nosuch.invalid does not resolve"},
    {"NoAnswer", "no answer within 1 s (--connect-timeout)"},
    {"ServerClosesDuringATour", "the server closed the connection"},
    // Nothing is written during the hold: the close is seen, not written
    // into.
    {"ServerClosesDuringAHold", "the server closed the connection"},
    {"ServerTakesNothing", "the line takes no more bytes"},
};

class Failure : public NetLineTest,
                public ::testing::WithParamInterface<std::tuple<FailureCase, const char*>> {};

TEST_P(Failure, SaysItPlainlyAndEndsWithStatus1) {
  const FailureCase& c = std::get<0>(GetParam());
  const std::string scheme = std::get<1>(GetParam());
  const std::string name = c.name;
  const Kind kind = scheme == "rfc2217" ? Kind::kComPort : Kind::kRaw;
  std::string url;
  std::unique_ptr<NetPeer> peer;
  std::unique_ptr<DeafListener> deaf;
  std::vector<std::string> args = {"send", "--connect-timeout", "1", "up", "stop"};
  if (name == "NothingListens") {
    url = scheme + "://127.0.0.1:" + std::to_string(FreePort());
  } else if (name == "NameDoesNotResolve") {
    url = scheme + "://nosuch.invalid:4001";
  } else if (name == "NoAnswer") {
    deaf = std::make_unique<DeafListener>();
    url = scheme + "://127.0.0.1:" + std::to_string(deaf->port());
  } else if (name == "ServerClosesDuringATour" || name == "ServerClosesDuringAHold") {
    PeerScript script{kind};
    script.closeAfterBytes = 7;
    peer = std::make_unique<NetPeer>(script);
    args = {"tour", "--for", "30", "--address", "0xFF", "1:0x3232:5", "2:0x3232:5"};
    // A hold longer than the bound below: seen only at its end, it fails.
    if (name == "ServerClosesDuringAHold") args = {"send", "--address", "0xFF", "up@30s"};
  } else {
    PeerScript script{kind};
    script.takeNothing = true;
    peer = std::make_unique<NetPeer>(script);
    // Back-to-back recalls fill what the server's side holds.
    args = {"tour", "--for", "60", "1:0x3232:0", "2:0x3232:0"};
  }
  if (peer) url = peer->Url(scheme);
  args.insert(args.begin() + 1, {"--port", url});
  const auto started = std::chrono::steady_clock::now();
  const ToolResult result = RunTool(With(args), 40000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(Has(result.err, url)) << result.err;
  EXPECT_TRUE(Has(result.err, c.words)) << result.err;
  // Each ends by itself well before its --for.
  EXPECT_LT(seconds, 25.0);
}

INSTANTIATE_TEST_SUITE_P(Transport, Failure,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::Values("tcp", "rfc2217")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param);
                         });

class CtrlC : public NetLineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CtrlC, SendsTheStopOverTheConnectionBeforeItCloses) {
  const std::string scheme = GetParam();
  NetPeer peer(PeerScript{scheme == "rfc2217" ? Kind::kComPort : Kind::kRaw});
  ToolProcess tool(With(
      {"send", "--port", peer.Url(scheme), "--address", "0xFF", "--gap", "20000", "up", "up"}));
  ASSERT_TRUE(peer.WaitForBytes(7, 10000));
  tool.Signal(SIGINT);
  const ToolResult result = tool.Wait(10000);
  EXPECT_EQ(result.status, 130) << result.err;
  ASSERT_TRUE(peer.WaitForBytes(14, 5000));
  const Bytes received = peer.Received();
  EXPECT_EQ(Bytes(received.begin() + 7, received.end()), kStopAfterUp);
}

INSTANTIATE_TEST_SUITE_P(Transport, CtrlC, ::testing::Values("tcp", "rfc2217"));

}  // namespace
}  // namespace tarvex::testing

namespace tarvex::testing {
namespace {

// One datagram a frame to a UDP-to-RS-485 converter, here a socket of the
// test's; and `listen` on udp:// binds and prints what arrives.
TEST_F(NetLineTest, UdpSendsOneDatagramAFrame) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const ToolResult result =
      RunTool(With({"send", "--port", url, "--address", "0xFF", "up", "stop"}));
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<Bytes> datagrams;
  for (int i = 0; i < 2; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    Bytes datagram(64);
    const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), 0);
    datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
    datagrams.push_back(datagram);
  }
  ::close(fd);
  EXPECT_EQ(datagrams,
            (std::vector<Bytes>{Bytes(kUpAndStop.begin(), kUpAndStop.begin() + 7), kStopAfterUp}));
}

TEST_F(NetLineTest, ListenOnUdpPrintsTheFramesThatArrive) {
  const uint16_t port = FreePort();  // the TCP port's number is as free for UDP here
  ToolProcess listen(
      With({"--json", "listen", "--port", "udp://127.0.0.1:" + std::to_string(port)}));
  ASSERT_TRUE(listen.WaitForOutput("listening on", 10000, true));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::sendto(fd, kUpAndStop.data(), kUpAndStop.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
  ::close(fd);
  EXPECT_TRUE(listen.WaitForOutput("EB FF 80 00 00 00 7F", 5000)) << listen.out();
  listen.Signal(SIGINT);
  const ToolResult result = listen.Wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;  // every frame was good
  EXPECT_EQ(Count(result.out, "\"type\":\"frame\""), 2u) << result.out;
}

}  // namespace
}  // namespace tarvex::testing
