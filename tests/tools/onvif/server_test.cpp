// SPDX-License-Identifier: Apache-2.0
// The ONVIF server's sockets on loopback: HTTP keep-alive and its
// refusals, and WS-Discovery by unicast probes and announcements to a
// loopback port.
#include "onvif/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "digest_client.h"
#include "fake_backend.h"
#include "namespace_flood.h"

namespace tarvex::onvif {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using testing::FakeBackend;

std::string Soap(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
         " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
         " xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

std::string Post(const std::string& body, const std::string& extra = "",
                 const char* path = "/onvif/ptz_service") {
  return std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
         "application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : backend_({{"Lobby", "cam1", 9, {}, {}, 1.0}}), service_(backend_, {}) {}
  void Open(ServerOptions options = {}) {
    options.discoveryPort = 0;
    if (options.announceHost == "239.255.255.250") options.discovery = false;
    server_ = std::make_unique<OnvifServer>(service_, options);
    server_->Start();
  }
  tcp::socket Connect() {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->httpPort()));
    return socket;
  }
  // Reads one whole answer (head and Content-Length body); empty at the end.
  std::string ReadAnswer(tcp::socket& socket, asio::streambuf& buffer) {
    asio::error_code error;
    size_t n = asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return {};
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
    buffer.consume(n);
    size_t at = head.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    if (buffer.size() < length)
      asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()));
    std::string body(asio::buffers_begin(buffer.data()),
                     asio::buffers_begin(buffer.data()) + length);
    buffer.consume(length);
    return head + body;
  }
  static bool Closed(tcp::socket& socket) {
    char byte;
    asio::error_code error;
    socket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }
  asio::io_context io_;
  FakeBackend backend_;
  OnvifService service_;
  std::unique_ptr<OnvifServer> server_;
};

TEST_F(ServerTest, KeepAliveServesRequestsInTurnAndPipelined) {
  Open();
  tcp::socket socket = Connect();
  asio::streambuf buffer;
  const std::string move = Soap(
      "<tptz:ContinuousMove><tptz:ProfileToken>profile-cam1</tptz:ProfileToken><tptz:Velocity>"
      "<tt:PanTilt x=\"0\" y=\"1\"/></tptz:Velocity></tptz:ContinuousMove>");
  const std::string stop =
      Soap("<tptz:Stop><tptz:ProfileToken>profile-cam1</tptz:ProfileToken></tptz:Stop>");
  for (int i = 0; i < 3; ++i) {
    asio::write(socket, asio::buffer(Post(move)));
    std::string answer = ReadAnswer(socket, buffer);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: keep-alive"), std::string::npos);
    EXPECT_NE(answer.find("<tptz:ContinuousMoveResponse/>"), std::string::npos);
  }
  asio::write(socket, asio::buffer(Post(stop) + Post(move) + Post(stop, "Connection: close\r\n")));
  EXPECT_NE(ReadAnswer(socket, buffer).find("<tptz:StopResponse/>"), std::string::npos);
  EXPECT_NE(ReadAnswer(socket, buffer).find("<tptz:ContinuousMoveResponse/>"), std::string::npos);
  std::string last = ReadAnswer(socket, buffer);
  EXPECT_NE(last.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(Closed(socket));
  EXPECT_EQ(backend_.TakeCalls(), (std::vector<std::string>{
                                      "move cam1 speed=0x6400 pantilt=1 timeout=5000ms",
                                      "move cam1 speed=0x6400 pantilt=1 timeout=5000ms",
                                      "move cam1 speed=0x6400 pantilt=1 timeout=5000ms",
                                      "stop cam1 pantilt+zoom",
                                      "move cam1 speed=0x6400 pantilt=1 timeout=5000ms",
                                      "stop cam1 pantilt+zoom",
                                  }));
}

TEST_F(ServerTest, RefusalsOfHttp) {
  Open();
  const std::string time = Soap("<tds:GetSystemDateAndTime/>");
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    bool closes;
  } cases[] = {
      {"body over 1 MiB",
       "POST /onvif/device_service HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" +
           std::string(100, '<'),
       "HTTP/1.1 413 ", true},
      {"GET", "GET /onvif/device_service HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 ", false},
      {"other path", Post(time, "", "/index.html"), "HTTP/1.1 404 ", false},
      {"no length", "POST /onvif/device_service HTTP/1.1\r\n\r\n", "HTTP/1.1 411 ", true},
      {"chunked",
       "POST /onvif/device_service HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 411 ", true},
      {"bad length", "POST /onvif/device_service HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
       "HTTP/1.1 400 ", true},
      {"head too large",
       "POST /onvif/device_service HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 ", true},
      {"HTTP/1.0 closes",
       "POST /onvif/device_service HTTP/1.0\r\nContent-Length: " + std::to_string(time.size()) +
           "\r\n\r\n" + time,
       "HTTP/1.1 200 ", true},
      {"fault inside keep-alive", Post(Soap("<tds:Nope/>")), "HTTP/1.1 500 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = Connect();
    asio::streambuf buffer;
    asio::error_code error;
    asio::write(socket, asio::buffer(c.request), error);
    std::string answer = ReadAnswer(socket, buffer);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
    if (c.closes) {
      EXPECT_TRUE(Closed(socket));
    } else {
      asio::write(socket, asio::buffer(Post(time)));
      EXPECT_EQ(ReadAnswer(socket, buffer).rfind("HTTP/1.1 200 ", 0), 0u);
    }
  }
  // A body of exactly 1 MiB is read, and faults as XML.
  tcp::socket socket = Connect();
  asio::streambuf buffer;
  asio::write(socket, asio::buffer(Post(std::string(kMaxBody, ' '), "Expect: 100-continue\r\n")));
  std::string answer = ReadAnswer(socket, buffer);
  EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  answer = ReadAnswer(socket, buffer);
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("ter:WellFormed"), std::string::npos);
}

// The addresses a client is told to use come from where its request
// arrived, whatever its Host header says.
TEST_F(ServerTest, AddressesComeFromTheServerNotTheHostHeader) {
  const std::string ask =
      Soap("<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>");
  struct Case {
    const char* listen;
    const char* connect;
    const char* host;  // the Host header's line
    const char* want;  // the address part of every XAddr
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "Host: 127.0.0.1\r\n", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "Host: evil.example:80\r\n", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "", "127.0.0.1"},
      {"::1", "::1", "Host: [::1]\r\n", "[::1]"},
      {"::", "127.0.0.1", "Host: evil.example\r\n", "127.0.0.1"},
      {"0.0.0.0", "127.0.0.1", "Host: evil.example\r\n", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " " + c.host);
    ServerOptions options;
    options.host = c.listen;
    options.discovery = false;
    try {
      server_ = std::make_unique<OnvifServer>(service_, options);
    } catch (const ServerError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    server_->Start();
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(asio::ip::make_address(c.connect), server_->httpPort()));
    std::string request = "POST /onvif/device_service HTTP/1.1\r\n" + std::string(c.host) +
                          "Content-Length: " + std::to_string(ask.size()) + "\r\n\r\n" + ask;
    asio::write(socket, asio::buffer(request));
    asio::streambuf buffer;
    std::string answer = ReadAnswer(socket, buffer);
    const std::string base =
        std::string("http://") + c.want + ":" + std::to_string(server_->httpPort()) + "/onvif/";
    EXPECT_NE(answer.find("<tt:XAddr>" + base + "device_service</tt:XAddr>"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("<tt:XAddr>" + base + "ptz_service</tt:XAddr>"), std::string::npos);
    EXPECT_EQ(answer.find("evil"), std::string::npos);
    server_->Stop();
  }
}

TEST_F(ServerTest, StopClosesOpenConnections) {
  Open();
  tcp::socket a = Connect();
  tcp::socket b = Connect();
  asio::write(a, asio::buffer(Post(Soap("<tds:GetSystemDateAndTime/>"))));
  asio::streambuf buffer;
  EXPECT_FALSE(ReadAnswer(a, buffer).empty());
  server_->Stop();
  EXPECT_TRUE(Closed(a));
  EXPECT_TRUE(Closed(b));
  EXPECT_EQ(server_->connections(), 0u);
}

// What an unauthenticated sender can make the server spend, each row with
// its bound. Times are generous: the machines are shared.
TEST_F(ServerTest, HostileInputIsCheapAndLocksNobodyOut) {
  using std::chrono::milliseconds;
  const std::string time = Post(Soap("<tds:GetSystemDateAndTime/>"));
  // A socket to the server from another loopback address, another client.
  auto from = [this](const char* address) {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(address), 0));
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->httpPort()));
    return socket;
  };
  auto answered = [&](tcp::socket& socket) {
    asio::write(socket, asio::buffer(time));
    asio::streambuf buffer;
    return ReadAnswer(socket, buffer).rfind("HTTP/1.1 200 ", 0) == 0;
  };
  // Seconds until the server closes `socket`, at most `limit`.
  auto closedAfter = [](tcp::socket& socket, double limit, const std::string& trickle) {
    auto start = std::chrono::steady_clock::now();
    socket.non_blocking(true);
    for (size_t i = 0;; ++i) {
      double waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (waited > limit) return waited;
      char byte;
      asio::error_code error;
      socket.read_some(asio::buffer(&byte, 1), error);
      if (error && error != asio::error::would_block) return waited;
      if (!trickle.empty()) socket.write_some(asio::buffer(&trickle[i % trickle.size()], 1), error);
      std::this_thread::sleep_for(milliseconds(200));
    }
  };
  struct Row {
    const char* name;
    std::function<void()> check;
  } rows[] = {
      {"600 idle connections from one client: another is answered within 5 s, and the server "
       "holds at most 32 of them",
       [&] {
         Open();
         std::vector<tcp::socket> flood;
         for (int i = 0; i < 600; ++i) flood.push_back(from("127.0.0.2"));
         tcp::socket legit = from("127.0.0.1");
         auto start = std::chrono::steady_clock::now();
         EXPECT_TRUE(answered(legit));
         EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
         EXPECT_LE(server_->connections(), 33u);
       }},
      {"the server full of idle connections: a newcomer is answered, the idlest closed",
       [&] {
         ServerOptions options;
         options.maxConnections = 8;
         Open(options);
         std::vector<tcp::socket> idle;
         for (int i = 0; i < 8; ++i) {
           idle.push_back(from(("127.0.1." + std::to_string(i + 1)).c_str()));
           std::this_thread::sleep_for(milliseconds(20));  // each accepted in turn
         }
         tcp::socket legit = from("127.0.0.1");
         EXPECT_TRUE(answered(legit));
         EXPECT_LT(closedAfter(idle.front(), 5, ""), 5);
         EXPECT_TRUE(answered(idle.back()));
       }},
      {"a head trickled a byte every 200 ms: closed within its 1 s deadline (+3 s)",
       [&] {
         ServerOptions options;
         options.headTimeout = milliseconds(1000);
         Open(options);
         tcp::socket socket = Connect();
         EXPECT_LT(closedAfter(socket, 10, "POST /onvif/device_service HTTP/1.1\r\nX-A: b"), 4);
       }},
      {"a body that stops short: closed within its 1 s deadline (+3 s)",
       [&] {
         ServerOptions options;
         options.bodyTimeout = milliseconds(1000);
         Open(options);
         tcp::socket socket = Connect();
         asio::write(socket, asio::buffer(std::string("POST /onvif/device_service HTTP/1.1\r\n"
                                                      "Content-Length: 100\r\n\r\n<s:Env")));
         EXPECT_LT(closedAfter(socket, 10, ""), 4);
       }},
      // The ratio of N = 20k to 5k (about 4x, linear) is bench/soap_bench's;
      // here a bound the quadratic reader (0.7 s at 20k on a fast machine)
      // does not meet, with room for a slow or sanitized build.
      {"namespace Envelope of N = 20k: read within 250 ms",
       [&] {
         const std::string large = NamespaceFlood(20000);
         ASSERT_LE(large.size(), kMaxBody);
         SoapRequest request;
         Fault fault;
         const auto start = std::chrono::steady_clock::now();
         EXPECT_TRUE(ParseSoapRequest(large, &request, &fault));
         EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(250));
       }},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check();
    if (server_) server_->Stop();
  }
}

// HTTP Digest through the server, and what the log is told of it.
class DigestServerTest : public ServerTest {
 protected:
  DigestServerTest() : secured_(backend_, Secured(this)) {}
  static ServiceOptions Secured(DigestServerTest* test) {
    ServiceOptions o;
    o.users = Users{{"admin", "s3cret-pw"}};
    o.clock = [test] { return test->now_; };
    return o;
  }
  void OpenSecured() {
    ServerOptions options;
    options.discovery = false;
    options.log = [this](Severity severity, const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex_);
      log_.push_back(std::to_string(static_cast<int>(severity)) + " " + line);
    };
    server_ = std::make_unique<OnvifServer>(secured_, options);
    server_->Start();
  }
  std::vector<std::string> TakeLog() {
    server_->Stop();  // every answer's lines are written
    std::lock_guard<std::mutex> hold(mutex_);
    return std::move(log_);
  }
  // The answer to one request on `socket`.
  std::string Ask(tcp::socket& socket, const std::string& body, const std::string& authorization) {
    asio::write(socket, asio::buffer(Post(body, authorization.empty()
                                                    ? ""
                                                    : "Authorization: " + authorization + "\r\n")));
    return ReadAnswer(socket, buffer_);
  }
  static std::vector<std::string> Challenges(const std::string& answer) {
    std::vector<std::string> out;
    for (size_t at = answer.find("WWW-Authenticate: "); at != std::string::npos;
         at = answer.find("WWW-Authenticate: ", at + 1)) {
      out.push_back(answer.substr(at + 18, answer.find("\r\n", at) - at - 18));
    }
    return out;
  }
  SystemTime now_ = std::chrono::system_clock::now();
  OnvifService secured_;
  asio::streambuf buffer_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(DigestServerTest, ChallengedThenLoggedInOnceAConnection) {
  OpenSecured();
  const std::string profiles = Soap("<tptz:GetNodes/>");
  const std::string move = Soap(
      "<tptz:ContinuousMove><tptz:ProfileToken>profile-cam1</tptz:ProfileToken><tptz:Velocity>"
      "<tt:PanTilt x=\"0\" y=\"1\"/></tptz:Velocity></tptz:ContinuousMove>");
  tcp::socket socket = Connect();
  EXPECT_EQ(Ask(socket, Soap("<tds:GetSystemDateAndTime/>"), "").rfind("HTTP/1.1 200 ", 0), 0u);
  std::string answer = Ask(socket, profiles, "");
  ASSERT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("ter:NotAuthorized"), std::string::npos);
  std::vector<std::string> challenges = Challenges(answer);
  ASSERT_EQ(challenges.size(), 2u) << answer;
  testing::DigestAnswer good{"admin", "s3cret-pw"};
  for (const char* nc : {"00000001", "00000002"}) {
    good.nc = nc;
    EXPECT_EQ(Ask(socket, profiles, Authorization(challenges[0], good)).rfind("HTTP/1.1 200 ", 0),
              0u);
  }
  good.nc = "00000003";
  EXPECT_EQ(Ask(socket, move, Authorization(challenges[0], good)).rfind("HTTP/1.1 200 ", 0), 0u);
  EXPECT_EQ(backend_.TakeCalls(),
            (std::vector<std::string>{"move cam1 speed=0x6400 pantilt=1 timeout=5000ms"}));
  testing::DigestAnswer md5{"admin", "s3cret-pw"};
  md5.algorithm = "MD5";
  EXPECT_EQ(Ask(socket, profiles, Authorization(challenges[1], md5)).rfind("HTTP/1.1 200 ", 0), 0u);
  // A count used again is answered with a fresh nonce, marked stale.
  answer = Ask(socket, move, Authorization(challenges[0], good));
  EXPECT_EQ(answer.rfind("HTTP/1.1 401 ", 0), 0u);
  EXPECT_NE(Challenges(answer).at(0).find("stale=true"), std::string::npos);
  // A wrong password is asked again, not stale.
  testing::DigestAnswer wrong{"admin", "guess"};
  answer = Ask(socket, move, Authorization(challenges[0], wrong));
  EXPECT_EQ(answer.rfind("HTTP/1.1 401 ", 0), 0u);
  EXPECT_EQ(Challenges(answer).at(0).find("stale"), std::string::npos);
  // Past its life the nonce is stale, though the password is right.
  now_ += HttpDigest::kNonceLife + std::chrono::seconds(1);
  good.nc = "00000004";
  answer = Ask(socket, profiles, Authorization(challenges[0], good));
  EXPECT_NE(Challenges(answer).at(0).find("stale=true"), std::string::npos);
  EXPECT_EQ(Ask(socket, profiles, Authorization(Challenges(answer).at(0), good))
                .rfind("HTTP/1.1 200 ", 0),
            0u);
  EXPECT_TRUE(backend_.TakeCalls().empty());
  const std::string peer = "127.0.0.1:" + std::to_string(socket.local_endpoint().port());
  std::vector<std::string> log = TakeLog();
  const std::vector<std::string> want{
      "7 ONVIF asked for a login from " + peer,
      "6 ONVIF login: user \"admin\" from " + peer + " (HTTP Digest)",
      "6 ONVIF ContinuousMove profile-cam1 by \"admin\" from " + peer,
      "6 ONVIF login refused (HTTP Digest): user \"admin\" from " + peer +
          ": a nonce count used before",
      "4 ONVIF login refused (HTTP Digest): user \"admin\" from " + peer +
          ": wrong user name or password",
      "6 ONVIF login refused (HTTP Digest): user \"admin\" from " + peer + ": a stale nonce",
  };
  EXPECT_EQ(log, want);
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("guess"), std::string::npos) << line;
    EXPECT_EQ(line.find("response"), std::string::npos) << line;
  }
}

class DiscoveryTest : public ServerTest {
 protected:
  DiscoveryTest() : listener_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    listener_.non_blocking(true);
  }
  void OpenWithDiscovery() {
    ServerOptions options;
    options.announceHost = "127.0.0.1";
    options.announcePort = listener_.local_endpoint().port();
    options.discoveryPort = 0;
    server_ = std::make_unique<OnvifServer>(service_, options);
    server_->Start();
  }
  // The next datagram within `ms`, empty when none came.
  std::string Receive(int ms) {
    std::array<char, 65536> data;
    for (int waited = 0; waited < ms; waited += 10) {
      asio::error_code error;
      size_t n = listener_.receive(asio::buffer(data), 0, error);
      if (!error) return std::string(data.data(), n);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  void Probe(const std::string& types, const std::string& scopes, const char* id) {
    std::string probe =
        "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
        " xmlns:w=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
        " xmlns:n=\"http://www.onvif.org/ver10/network/wsdl\"><e:Header><a:MessageID>" +
        std::string(id) +
        "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To><a:Action>"
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></e:Header><e:Body>"
        "<w:Probe>" +
        types + (scopes.empty() ? "" : "<w:Scopes>" + scopes + "</w:Scopes>") +
        "</w:Probe></e:Body></e:Envelope>";
    listener_.send_to(asio::buffer(probe),
                      udp::endpoint(asio::ip::address_v4::loopback(), server_->discoveryPort()));
  }
  udp::socket listener_;
};

TEST_F(DiscoveryTest, HelloProbeMatchesAndBye) {
  OpenWithDiscovery();
  std::string hello = Receive(3000);
  EXPECT_NE(
      hello.find("<d:Hello><wsa:EndpointReference><wsa:Address>" + server_->endpointReference()),
      std::string::npos)
      << hello;
  std::string xaddr = "<d:XAddrs>http://127.0.0.1:" + std::to_string(server_->httpPort()) +
                      "/onvif/device_service</d:XAddrs>";
  EXPECT_NE(hello.find(xaddr), std::string::npos);
  struct Case {
    const char* name;
    std::string types, scopes;
    bool answered;
  } cases[] = {
      {"any device", "", "", true},
      {"transmitter", "<w:Types>n:NetworkVideoTransmitter</w:Types>", "", true},
      {"transmitter by another prefix",
       "<w:Types "
       "xmlns:x=\"http://www.onvif.org/ver10/network/wsdl\">x:NetworkVideoTransmitter</w:Types>",
       "", true},
      {"device and transmitter",
       "<w:Types xmlns:d=\"http://www.onvif.org/ver10/device/wsdl\">d:Device "
       "n:NetworkVideoTransmitter</w:Types>",
       "", true},
      {"right name, wrong namespace",
       "<w:Types xmlns:x=\"urn:other\">x:NetworkVideoTransmitter</w:Types>", "", false},
      {"other type", "<w:Types>n:Printer</w:Types>", "", false},
      {"scope prefix", "", "onvif://www.onvif.org/type", true},
      {"scope whole", "<w:Types>n:NetworkVideoTransmitter</w:Types>",
       "onvif://www.onvif.org/type/ptz", true},
      {"scope not a segment", "", "onvif://www.onvif.org/ty", false},
      {"scope not ours", "", "onvif://www.onvif.org/location/moon", false},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string messageId = "urn:uuid:probe-" + std::to_string(++id);
    Probe(c.types, c.scopes, messageId.c_str());
    std::string answer = Receive(c.answered ? 3000 : 300);
    if (!c.answered) {
      EXPECT_EQ(answer, "");
      continue;
    }
    EXPECT_NE(answer.find("<wsa:RelatesTo>" + messageId + "</wsa:RelatesTo>"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"),
              std::string::npos);
    EXPECT_NE(answer.find(xaddr), std::string::npos);
    EXPECT_NE(answer.find("onvif://www.onvif.org/type/ptz"), std::string::npos);
  }
  listener_.send_to(asio::buffer(std::string("not xml")),
                    udp::endpoint(asio::ip::address_v4::loopback(), server_->discoveryPort()));
  EXPECT_EQ(Receive(200), "");
  server_->Stop();
  std::string bye = Receive(3000);
  EXPECT_NE(bye.find("<d:Bye><wsa:EndpointReference><wsa:Address>" + server_->endpointReference()),
            std::string::npos)
      << bye;
}

// Three network namespaces the test makes: the server's, with two veth
// interfaces, and a client's behind each. Skipped where namespaces cannot
// be made (not root).
class TwoNetworksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const std::string id = std::to_string(::getpid());
    server_ = "tvx" + id + "s";
    a_ = "tvx" + id + "a";
    b_ = "tvx" + id + "b";
    const std::vector<std::string> commands = {
        "ip netns add " + server_,
        "ip netns add " + a_,
        "ip netns add " + b_,
        "ip -n " + server_ + " link add va0 type veth peer name va1 netns " + a_,
        "ip -n " + server_ + " link add vb0 type veth peer name vb1 netns " + b_,
        "ip -n " + server_ + " addr add 10.231.1.1/24 dev va0",
        "ip -n " + server_ + " addr add 10.231.2.1/24 dev vb0",
        "ip -n " + a_ + " addr add 10.231.1.2/24 dev va1",
        "ip -n " + b_ + " addr add 10.231.2.2/24 dev vb1",
        "ip -n " + server_ + " link set lo up",
        "ip -n " + server_ + " link set va0 up",
        "ip -n " + server_ + " link set vb0 up",
        "ip -n " + a_ + " link set va1 up",
        "ip -n " + b_ + " link set vb1 up",
        "ip -n " + a_ + " route add 224.0.0.0/4 dev va1",
        "ip -n " + b_ + " route add 224.0.0.0/4 dev vb1",
    };
    made_ = true;
    for (const std::string& command : commands) {
      if (std::system((command + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "cannot make the namespaces: " << command;
      }
    }
  }
  void TearDown() override {
    if (!made_) return;
    for (const std::string& name : {server_, a_, b_}) {
      std::system(("ip netns del " + name + " 2>/dev/null").c_str());
    }
  }
  // Runs `work` on a thread of its own inside namespace `name`; what it
  // makes there (sockets, threads) stays in it.
  static void In(const std::string& name, const std::function<void()>& work) {
    std::thread thread([&] {
      int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
      ::close(fd);
      work();
    });
    thread.join();
  }
  // A client in `name` on `address`, listening to the discovery group on
  // port 3702 as a client does for Hello, and probing the group.
  struct Client {
    Client(asio::io_context& io, const char* address)
        : socket(io, udp::endpoint(asio::ip::address_v4::any(), 3702)) {
      auto local = asio::ip::make_address_v4(address);
      socket.set_option(
          asio::ip::multicast::join_group(asio::ip::make_address_v4("239.255.255.250"), local));
      socket.set_option(asio::ip::multicast::outbound_interface(local));
      socket.non_blocking(true);
    }
    void Probe() {
      const std::string probe =
          "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
          " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
          " xmlns:w=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header><a:MessageID>"
          "urn:uuid:p1</a:MessageID></e:Header><e:Body><w:Probe/></e:Body></e:Envelope>";
      socket.send_to(asio::buffer(probe),
                     udp::endpoint(asio::ip::make_address("239.255.255.250"), 3702));
    }
    // Every datagram that comes within `ms` holding `what`.
    std::vector<std::string> Take(const char* what, int ms) {
      std::vector<std::string> out;
      std::array<char, 65536> data;
      for (int waited = 0; waited < ms; waited += 10) {
        asio::error_code error;
        size_t n = socket.receive(asio::buffer(data), 0, error);
        if (!error && std::string_view(data.data(), n).find(what) != std::string::npos) {
          out.emplace_back(data.data(), n);
        }
        if (error) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return out;
    }
    udp::socket socket;
  };
  std::string server_, a_, b_;
  bool made_ = false;
};

TEST_F(TwoNetworksTest, EachInterfaceAnswersWithItsOwnAddress) {
  FakeBackend backend({{"Lobby", "cam1", 9, {}, {}, 1.0}});
  OnvifService service(backend, {});
  struct Case {
    const char* name;
    std::vector<std::string> interfaces;  // ServerOptions::discoveryInterfaces
    bool aAnswered, bAnswered;
  } cases[] = {
      {"every interface", {}, true, true},
      {"only vb0 named", {"vb0"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    std::unique_ptr<Client> a, b;
    In(a_, [&] { a = std::make_unique<Client>(io, "10.231.1.2"); });
    In(b_, [&] { b = std::make_unique<Client>(io, "10.231.2.2"); });
    std::unique_ptr<OnvifServer> server;
    In(server_, [&] {
      ServerOptions options;
      options.host = "0.0.0.0";
      options.port = 8080;
      options.discoveryInterfaces = c.interfaces;
      server = std::make_unique<OnvifServer>(service, options);
      server->Start();
    });
    const std::string atA = "<d:XAddrs>http://10.231.1.1:8080/onvif/device_service</d:XAddrs>";
    const std::string atB = "<d:XAddrs>http://10.231.2.1:8080/onvif/device_service</d:XAddrs>";
    std::vector<std::string> hello = b->Take("<d:Hello>", 1000);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_NE(hello[0].find(atB), std::string::npos) << hello[0];
    EXPECT_EQ(a->Take("<d:Hello>", c.aAnswered ? 1000 : 300).size(), c.aAnswered ? 1u : 0u);
    for (Client* client : {a.get(), b.get()}) client->Probe();
    std::vector<std::string> fromA = a->Take("<d:ProbeMatches>", c.aAnswered ? 1500 : 300);
    std::vector<std::string> fromB = b->Take("<d:ProbeMatches>", 1500);
    ASSERT_EQ(fromA.size(), c.aAnswered ? 1u : 0u);
    ASSERT_EQ(fromB.size(), 1u);
    if (c.aAnswered) {
      EXPECT_NE(fromA[0].find(atA), std::string::npos) << fromA[0];
    }
    EXPECT_NE(fromB[0].find(atB), std::string::npos) << fromB[0];
    server->Stop();
  }
}

TEST(ScopeTest, Rfc3986Matching) {
  std::vector<std::string> ours{"onvif://www.onvif.org/type/ptz",
                                "onvif://www.onvif.org/name/Tarvex"};
  EXPECT_TRUE(ScopeMatches("onvif://www.onvif.org/type/ptz", ours));
  EXPECT_TRUE(ScopeMatches("onvif://www.onvif.org/type/", ours));
  EXPECT_TRUE(ScopeMatches("onvif://www.onvif.org", ours));
  EXPECT_FALSE(ScopeMatches("onvif://www.onvif.org/type/pt", ours));
  EXPECT_FALSE(ScopeMatches("onvif://www.onvif.org/type/ptz/x", ours));
}

}  // namespace
}  // namespace tarvex::onvif
