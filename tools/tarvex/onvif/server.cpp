// SPDX-License-Identifier: Apache-2.0
// Divisions: the HTTP connection (reading a request, writing the answer,
// keep-alive), WS-Discovery (Probe, Hello, Bye), and the server that owns
// both on one thread.
#include "onvif/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "onvif/digest.h"
#include "wire/letter_case.h"

namespace tarvex::onvif {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using cli::Lower;

constexpr size_t kMaxHead = 16 * 1024;

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// What the head of a request says.
struct Head {
  std::string method, path, version;
  std::string connection, transferEncoding, expect, authorization;
  long long contentLength = -1;
  bool bad = false;
};

Head ParseHead(const std::string& text) {
  Head head;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> head.method >> head.path >> head.version;
  if (head.version.rfind("HTTP/", 0) != 0) head.bad = true;
  while (std::getline(lines, line) && line != "\r" && !line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      head.bad = true;
      continue;
    }
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string value = Trim(line.substr(colon + 1));
    if (name == "connection") head.connection = Lower(value);
    if (name == "transfer-encoding") head.transferEncoding = Lower(value);
    if (name == "expect") head.expect = Lower(value);
    if (name == "authorization") head.authorization = value;
    if (name == "content-length") {
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos ||
          (head.contentLength >= 0 && head.contentLength != std::stoll(value))) {
        head.bad = true;
      } else {
        head.contentLength = std::stoll(value);
      }
    }
  }
  return head;
}

std::string Answer(int status, const std::string& body, bool keepAlive,
                   const char* type = "application/soap+xml; charset=utf-8",
                   const std::vector<std::string>& challenges = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                    "\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (status == 405) out += "Allow: POST\r\n";
  for (const std::string& challenge : challenges) out += "WWW-Authenticate: " + challenge + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return out + body;
}

// A v4 client of a dual-stack socket as its v4 address.
asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// A name a client gave, quoted and cut short for the log (the log writer
// makes control characters visible).
std::string Quoted(const std::string& name) {
  return "\"" + name.substr(0, 64) + (name.size() > 64 ? "...\"" : "\"");
}

std::string RandomUuid() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  uint64_t a = random(), b = random();
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0x0FFF),
                static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

// A name-based UUID (SHA-1, version 5 layout) of `name`.
std::string NameUuid(const std::string& name) {
  Sha1Digest d = Sha1Of(name);
  d[6] = static_cast<uint8_t>((d[6] & 0x0F) | 0x50);
  d[8] = static_cast<uint8_t>((d[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", d[0], d[1],
                d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14],
                d[15]);
  return text;
}

}  // namespace

bool ScopeMatches(const std::string& wanted, const std::vector<std::string>& scopes) {
  for (const std::string& scope : scopes) {
    if (scope == wanted) return true;
    if (scope.size() > wanted.size() && scope.compare(0, wanted.size(), wanted) == 0 &&
        (wanted.back() == '/' || scope[wanted.size()] == '/')) {
      return true;
    }
  }
  return false;
}

struct OnvifServer::State {
  State(OnvifService& s, ServerOptions o, asio::io_context* host)
      : service(s), options(std::move(o)), io(host ? *host : own), hosted(host != nullptr) {}
  ~State() {
    // Handlers still queued (a server never started) go before the rest;
    // a host's io_context runs its own.
    if (hosted) return;
    io.restart();
    io.poll();
  }

  // Before io: the connections that io's handlers own count themselves
  // out here as they go.
  std::atomic<size_t> open{0};
  std::map<asio::ip::address, size_t> perPeer;  // open connections by client address
  OnvifService& service;
  ServerOptions options;
  asio::io_context own;  // unused when the server runs on a host's
  asio::io_context& io;
  const bool hosted;
  tcp::acceptor acceptor{io};
  udp::socket discovery{io};
  udp::endpoint announce;
  std::array<char, 65536> datagram{};
  udp::endpoint sender;
  std::string endpoint;  // urn:uuid:...
  uint64_t instanceId = 0;
  uint64_t messageNumber = 0;
  std::thread thread;
  bool started = false;
  bool stopped = false;
  struct Connection;
  std::vector<std::weak_ptr<Connection>> connections;
  struct Interface {
    std::string name;
    unsigned index;
    asio::ip::address_v4 address;
  };
  std::vector<Interface> interfaces;  // where discovery listens and announces

  std::string ListenHost() const { return HostPort(acceptor.local_endpoint().address()); }

  // "HOST:PORT" ("[V6]:PORT") of `address` and the HTTP port: what a URL
  // to this service holds. A v4 client of a dual-stack socket gets its v4
  // form; a link-local zone is written %25ZONE as URLs need.
  std::string HostPort(asio::ip::address address) const {
    return HostPort(address, acceptor.local_endpoint().port());
  }
  std::string HostPort(asio::ip::address address, uint16_t port) const {
    address = Unmapped(address);
    std::string host = address.to_string();
    if (address.is_v6()) {
      size_t zone = host.find('%');
      if (zone != std::string::npos) host.replace(zone, 1, "%25");
      host = "[" + host + "]";
    }
    return host + ":" + std::to_string(port);
  }

  // ---- HTTP ----

  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(State& s, tcp::socket sock, asio::ip::address from)
        : state(s),
          socket(std::make_shared<tcp::socket>(std::move(sock))),
          timer(s.io),
          peer(from) {
      ++state.open;
      ++state.perPeer[peer];
    }
    ~Connection() {
      --state.open;
      auto at = state.perPeer.find(peer);
      if (at != state.perPeer.end() && --at->second == 0) state.perPeer.erase(at);
    }
    State& state;
    std::shared_ptr<tcp::socket> socket;
    asio::steady_timer timer;
    asio::streambuf input{kMaxHead};
    std::string output;
    Head head;
    std::string body;
    std::string loggedIn;  // the user and way last logged in on this connection
    asio::ip::address peer;
    // Waiting for a request with no byte of it yet: the first to be closed
    // when the server is full.
    bool idle = false;
    std::chrono::steady_clock::time_point idleSince;

    // Closes the connection unless the step at hand ends within `limit`.
    void Arm(std::chrono::milliseconds limit) {
      timer.expires_after(limit);
      timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->Close();
      });
    }
    void Close() {
      asio::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      socket->close(ignored);
      timer.cancel();
    }
    // Between requests the connection may idle; once a request's first
    // byte has come its head must be whole within the head's deadline, so
    // that a head trickled a byte at a time cannot hold the connection.
    void ReadHead() {
      if (input.size() > 0) return StartHead();
      idle = true;
      idleSince = std::chrono::steady_clock::now();
      Arm(state.options.idleTimeout);
      socket->async_wait(tcp::socket::wait_read,
                         [self = shared_from_this()](const asio::error_code& error) {
                           self->idle = false;
                           if (error) return self->Close();
                           self->StartHead();
                         });
    }
    void StartHead() {
      Arm(state.options.headTimeout);
      asio::async_read_until(*socket, input, "\r\n\r\n",
                             [self = shared_from_this()](const asio::error_code& error, size_t n) {
                               self->OnHead(error, n);
                             });
    }
    void OnHead(const asio::error_code& error, size_t n) {
      if (error == asio::error::not_found) return Finish(431, "request head too large\n", false);
      if (error) return Close();
      std::string text(asio::buffers_begin(input.data()), asio::buffers_begin(input.data()) + n);
      input.consume(n);
      head = ParseHead(text);
      if (head.bad) return Finish(400, "bad request\n", false);
      if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0") {
        return Finish(505, "HTTP/1.1 only\n", false);
      }
      if (!head.transferEncoding.empty()) return Finish(411, "a Content-Length is needed\n", false);
      if (head.contentLength < 0) {
        if (head.method == "POST") return Finish(411, "a Content-Length is needed\n", false);
        head.contentLength = 0;
      }
      // Refused before any of it is read: the connection closes after the
      // answer so that the rest is not taken for a request.
      if (static_cast<unsigned long long>(head.contentLength) > kMaxBody) {
        return Finish(413, "request body over 1 MiB\n", false);
      }
      if (head.expect == "100-continue") {
        auto keep = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        asio::async_write(*socket, asio::buffer(*keep),
                          [self = shared_from_this(), keep](const asio::error_code& e, size_t) {
                            if (e) return self->Close();
                            self->ReadBody();
                          });
        return;
      }
      ReadBody();
    }
    void ReadBody() {
      size_t want = static_cast<size_t>(head.contentLength);
      size_t have = std::min(want, input.size());
      body.assign(asio::buffers_begin(input.data()), asio::buffers_begin(input.data()) + have);
      input.consume(have);
      if (body.size() == want) return Serve();
      body.resize(want);
      Arm(state.options.bodyTimeout);
      asio::async_read(*socket, asio::buffer(&body[have], want - have),
                       [self = shared_from_this()](const asio::error_code& e, size_t) {
                         if (e) return self->Close();
                         self->Serve();
                       });
    }
    bool KeepAlive() const {
      if (head.connection.find("close") != std::string::npos) return false;
      if (head.version == "HTTP/1.0")
        return head.connection.find("keep-alive") != std::string::npos;
      return true;
    }
    void Serve() {
      // Refusals that come after the body, so that keep-alive goes on.
      if (head.method != "POST") return Finish(405, "POST a SOAP request\n", KeepAlive());
      if (head.path != kDevicePath && head.path != kMediaPath && head.path != kPtzPath &&
          head.path != kMedia2Path) {
        return Finish(404, "no service here\n", KeepAlive());
      }
      // The address this request came to, never its Host header: a client
      // may leave the port out of Host, and whatever it says would be
      // handed back to every client that reads the addresses.
      asio::error_code error;
      tcp::endpoint local = socket->local_endpoint(error);
      RequestContext context(error ? state.ListenHost() : state.HostPort(local.address()));
      context.authorization = head.authorization;
      context.target = head.path;
      Reply reply = state.service.Handle(body, context);
      Record(reply);
      Finish(reply.status, reply.body, KeepAlive(), true, reply.challenges);
    }
    // The log's lines for one answer.
    void Record(const Reply& reply) {
      if (!state.options.log) return;
      const std::string from = " from " + Peer();
      if (!reply.refusal.empty()) {
        state.options.log(reply.stale ? Severity::kInfo : Severity::kWarning,
                          "ONVIF login refused (" + reply.how + "): user " + Quoted(reply.user) +
                              from + ": " + reply.refusal);
      } else if (!reply.challenges.empty()) {
        state.options.log(Severity::kDebug, "ONVIF asked for a login" + from);
      } else if (!reply.user.empty() && reply.user + reply.how != loggedIn) {
        loggedIn = reply.user + reply.how;
        state.options.log(Severity::kInfo, "ONVIF login: user " + Quoted(reply.user) + from + " (" +
                                               reply.how + ")");
      }
      if (!reply.action.empty()) {
        state.options.log(Severity::kInfo, "ONVIF " + reply.action + " by " +
                                               (reply.user.empty() ? "-" : Quoted(reply.user)) +
                                               from);
      }
    }
    std::string Peer() const {
      asio::error_code error;
      tcp::endpoint peer = socket->remote_endpoint(error);
      return error ? std::string("?") : state.HostPort(peer.address(), peer.port());
    }
    void Finish(int status, const std::string& text, bool keepAlive, bool soap = false,
                const std::vector<std::string>& challenges = {}) {
      output = Answer(status, text, keepAlive,
                      soap ? "application/soap+xml; charset=utf-8" : "text/plain; charset=utf-8",
                      challenges);
      Arm(state.options.bodyTimeout);  // a client that reads nothing is not waited for
      asio::async_write(*socket, asio::buffer(output),
                        [self = shared_from_this(), keepAlive](const asio::error_code& e, size_t) {
                          if (e || !keepAlive) return self->Close();
                          self->ReadHead();
                        });
    }
  };

  void Accept() {
    acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!error) Admit(std::move(socket));
      Accept();
    });
  }

  // Takes a new connection within both caps, making room by closing the
  // longest idle connection (of the same client, at its own cap) where one
  // is needed; a connection that cannot be made room for is closed.
  void Admit(tcp::socket socket) {
    asio::error_code error;
    asio::ip::address from = Unmapped(socket.remote_endpoint(error).address());
    if (error) return;
    auto known = perPeer.find(from);
    bool room =
        (known == perPeer.end() || known->second < options.maxPerPeer || CloseIdlest(&from)) &&
        (open.load() < options.maxConnections || CloseIdlest(nullptr));
    if (!room) {
      socket.close(error);
      return;
    }
    socket.set_option(tcp::no_delay(true), error);
    auto connection = std::make_shared<Connection>(*this, std::move(socket), from);
    connections.erase(
        std::remove_if(connections.begin(), connections.end(),
                       [](const std::weak_ptr<Connection>& c) { return c.expired(); }),
        connections.end());
    connections.push_back(connection);
    connection->ReadHead();
  }

  // Closes the connection idle longest (of client `from` when given);
  // false when none is idle. A closed one counts out once its handlers
  // have run, so the caller takes the place at once.
  bool CloseIdlest(const asio::ip::address* from) {
    std::shared_ptr<Connection> oldest;
    for (const std::weak_ptr<Connection>& weak : connections) {
      std::shared_ptr<Connection> c = weak.lock();
      if (!c || !c->idle || (from && c->peer != *from)) continue;
      if (!oldest || c->idleSince < oldest->idleSince) oldest = c;
    }
    if (!oldest) return false;
    oldest->idle = false;
    oldest->Close();
    return true;
  }

  // ---- WS-Discovery ----

  // The XAddrs for a peer reached through interface `index` (0: unknown):
  // that interface's address when the service listens on every address.
  std::string Xaddrs(const udp::endpoint& toward, unsigned index = 0) {
    asio::ip::address address = acceptor.local_endpoint().address();
    for (const Interface& i : interfaces) {
      if (address.is_unspecified() && index != 0 && i.index == index) address = i.address;
    }
    if (address.is_unspecified()) {
      // The address this host would answer `toward` from.
      asio::error_code error;
      udp::socket probe(io);
      probe.connect(toward, error);
      if (!error) address = probe.local_endpoint(error).address();
    }
    return "http://" + HostPort(address) + kDevicePath;
  }

  std::string ScopesText() const {
    std::string text;
    for (const std::string& scope : service.Scopes()) text += (text.empty() ? "" : " ") + scope;
    return text;
  }

  std::string Header(const char* action, const char* to, const std::string& relatesTo) {
    std::string header = "<wsa:MessageID>urn:uuid:" + RandomUuid() + "</wsa:MessageID>";
    if (!relatesTo.empty()) header += "<wsa:RelatesTo>" + XmlEscape(relatesTo) + "</wsa:RelatesTo>";
    header += std::string("<wsa:To>") + to + "</wsa:To><wsa:Action>" + action +
              "</wsa:Action><d:AppSequence InstanceId=\"" + std::to_string(instanceId) +
              "\" MessageNumber=\"" + std::to_string(++messageNumber) + "\"/>";
    return header;
  }

  std::string Description(const udp::endpoint& toward, unsigned index = 0) {
    return "<wsa:EndpointReference><wsa:Address>" + endpoint +
           "</wsa:Address></wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter tds:Device"
           "</d:Types><d:Scopes>" +
           XmlEscape(ScopesText()) + "</d:Scopes><d:XAddrs>" + Xaddrs(toward, index) +
           "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>";
  }

  void SendTo(const std::string& text, const udp::endpoint& to) {
    asio::error_code ignored;
    discovery.send_to(asio::buffer(text), to, 0, ignored);
  }

  // Hello or Bye out of each interface discovery serves, each Hello with
  // that interface's address.
  void Announce(bool hello) {
    if (!discovery.is_open()) return;
    std::vector<const Interface*> ways;
    for (const Interface& i : interfaces) ways.push_back(&i);
    if (ways.empty() || !announce.address().is_multicast()) ways.assign(1, nullptr);
    const char* to = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
    for (const Interface* way : ways) {
      asio::error_code ignored;
      if (way) discovery.set_option(asio::ip::multicast::outbound_interface(way->address), ignored);
      std::string message =
          hello ? Envelope("<d:Hello>" + Description(announce, way ? way->index : 0) + "</d:Hello>",
                           Header("http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello", to, ""))
                : Envelope("<d:Bye><wsa:EndpointReference><wsa:Address>" + endpoint +
                               "</wsa:Address></wsa:EndpointReference></d:Bye>",
                           Header("http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye", to, ""));
      SendTo(message, announce);
    }
  }

  bool ProbeMatches(const SoapRequest& probe) {
    pugi::xml_node types = ChildElement(probe.operation, ns::kDiscovery, "Types");
    std::istringstream typeList(types.text().get());
    std::string qname;
    while (typeList >> qname) {
      auto [uri, local] = ResolveQName(types, qname);
      bool ours = (uri == ns::kNetwork && local == "NetworkVideoTransmitter") ||
                  (uri == ns::kDevice && local == "Device");
      if (!ours) return false;
    }
    pugi::xml_node scopes = ChildElement(probe.operation, ns::kDiscovery, "Scopes");
    std::string matchBy = scopes.attribute("MatchBy").value();
    bool strcmp0 = matchBy == "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";
    if (!matchBy.empty() && !strcmp0 &&
        matchBy != "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986") {
      return false;
    }
    std::istringstream scopeList(scopes.text().get());
    std::string scope;
    std::vector<std::string> ours = service.Scopes();
    while (scopeList >> scope) {
      bool found = strcmp0 ? std::find(ours.begin(), ours.end(), scope) != ours.end()
                           : ScopeMatches(scope, ours);
      if (!found) return false;
    }
    return true;
  }

  void OnDatagram(size_t size, unsigned index) {
    SoapRequest probe;
    Fault fault;
    if (!ParseSoapRequest(std::string_view(datagram.data(), size), &probe, &fault)) return;
    if (probe.operationUri != ns::kDiscovery || probe.operationName != "Probe") return;
    if (!ProbeMatches(probe)) return;
    std::string relatesTo = ChildElement(probe.header, ns::kWsa, "MessageID").text().get();
    SendTo(Envelope("<d:ProbeMatches><d:ProbeMatch>" + Description(sender, index) +
                        "</d:ProbeMatch></d:ProbeMatches>",
                    Header("http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches",
                           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous",
                           relatesTo)),
           sender);
  }

  // Each datagram with the interface it came in by (IP_PKTINFO), which
  // asio's receive does not tell.
  void Receive() {
    discovery.async_wait(udp::socket::wait_read, [this](const asio::error_code& error) {
      if (error == asio::error::operation_aborted || !discovery.is_open()) return;
      for (;;) {
        sockaddr_in from{};
        iovec data{datagram.data(), datagram.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(discovery.native_handle(), &message, MSG_DONTWAIT);
        if (n < 0) break;
        unsigned index = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            index = static_cast<unsigned>(info.ipi_ifindex);
          }
        }
        sender =
            udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
        OnDatagram(static_cast<size_t>(n), index);
      }
      Receive();
    });
  }

  // The interfaces discovery serves: those with an IPv4 address that HTTP
  // is reachable on (every one when it listens on every address), or of
  // them only the ones named.
  void FindInterfaces(const asio::ip::address& listen) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
      sockaddr_in in;
      std::memcpy(&in, a->ifa_addr, sizeof in);
      asio::ip::address_v4 address(ntohl(in.sin_addr.s_addr));
      bool reachable = listen.is_unspecified() || listen == asio::ip::address(address);
      const auto& named = options.discoveryInterfaces;
      bool wanted =
          named.empty() || std::find(named.begin(), named.end(), a->ifa_name) != named.end();
      unsigned index = ::if_nametoindex(a->ifa_name);
      bool seen = std::any_of(interfaces.begin(), interfaces.end(),
                              [index](const Interface& i) { return i.index == index; });
      if (reachable && wanted && index != 0 && !seen)
        interfaces.push_back({a->ifa_name, index, address});
    }
    ::freeifaddrs(list);
  }

  void OpenDiscovery(const asio::ip::address& listen) {
    asio::ip::address group = asio::ip::make_address("239.255.255.250");
    discovery.open(udp::v4());
    discovery.set_option(udp::socket::reuse_address(true));
    discovery.bind(udp::endpoint(asio::ip::address_v4::any(), options.discoveryPort));
    asio::error_code error;
    const int on = 1;
    ::setsockopt(discovery.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    FindInterfaces(listen);
    if (interfaces.empty() && !options.discoveryInterfaces.empty()) {
      throw ServerError("no interface named for discovery has an IPv4 address");
    }
    // Joined on each interface; a loopback without multicast refuses, and
    // then only unicast probes are answered there.
    for (const Interface& i : interfaces) {
      discovery.set_option(asio::ip::multicast::join_group(group.to_v4(), i.address), error);
    }
    if (interfaces.empty()) {
      discovery.set_option(asio::ip::multicast::join_group(group.to_v4()), error);
    }
    discovery.set_option(asio::ip::multicast::enable_loopback(true), error);
    discovery.set_option(asio::ip::multicast::hops(1), error);
    announce = udp::endpoint(asio::ip::make_address(options.announceHost), options.announcePort);
  }
};

OnvifServer::OnvifServer(OnvifService& service, ServerOptions options, asio::io_context* host)
    : state_(std::make_unique<State>(service, std::move(options), host)) {
  State& s = *state_;
  try {
    asio::ip::address address = asio::ip::make_address(s.options.host);
    tcp::endpoint at(address, s.options.port);
    s.acceptor.open(at.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(at);
    s.acceptor.listen();
    if (s.options.discovery) s.OpenDiscovery(address);
  } catch (const std::exception& error) {
    throw ServerError("ONVIF on " + s.options.host + ":" + std::to_string(s.options.port) + ": " +
                      error.what());
  }
  s.endpoint =
      "urn:uuid:" + NameUuid("tarvex onvif " + service.options().hostname + " " + s.ListenHost());
  s.instanceId = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
}

OnvifServer::~OnvifServer() { Stop(); }

void OnvifServer::Start() {
  State& s = *state_;
  if (s.started) return;
  s.started = true;
  s.Announce(true);
  s.Accept();
  if (s.discovery.is_open()) s.Receive();
  if (!s.hosted) s.thread = std::thread([&s] { s.io.run(); });
}

void OnvifServer::Stop() {
  State& s = *state_;
  if (s.stopped) return;
  s.stopped = true;
  auto close = [&s] {
    asio::error_code ignored;
    s.Announce(false);
    s.acceptor.close(ignored);
    s.discovery.close(ignored);
    for (auto& weak : s.connections) {
      if (auto connection = weak.lock()) connection->Close();
    }
  };
  if (s.hosted) return close();  // on the host's thread
  asio::post(s.io, close);
  if (!s.started) s.io.run();  // carries out the closing posted above
  if (s.thread.joinable()) s.thread.join();
}

uint16_t OnvifServer::httpPort() const {
  asio::error_code error;
  return state_->acceptor.local_endpoint(error).port();
}

uint16_t OnvifServer::discoveryPort() const {
  asio::error_code error;
  return state_->discovery.is_open() ? state_->discovery.local_endpoint(error).port() : 0;
}

const std::string& OnvifServer::endpointReference() const { return state_->endpoint; }

size_t OnvifServer::connections() const { return state_->open.load(); }

}  // namespace tarvex::onvif
