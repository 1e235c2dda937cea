// SPDX-License-Identifier: Apache-2.0
// The ONVIF device on the network: SOAP over HTTP/1.1 (keep-alive,
// Content-Length bodies up to 1 MiB, 413 beyond, connections capped in all
// and per client, each request's head and body with a deadline) and WS-Discovery on UDP
// (Probe answered with ProbeMatches, Hello at start, Bye at stop). Runs on
// a thread of its own from Start to Stop, or on a host's.
#ifndef TARVEX_TOOLS_ONVIF_SERVER_H
#define TARVEX_TOOLS_ONVIF_SERVER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "onvif/service.h"

namespace asio {
class io_context;
}

namespace tarvex::onvif {

class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much a log line matters, as syslog's levels.
enum class Severity { kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };
using LogSink = std::function<void(Severity, const std::string&)>;

struct ServerOptions {
  std::string host = "127.0.0.1";  // where HTTP listens; 0.0.0.0 or :: for every address
  uint16_t port = 0;               // 0: any free port (see httpPort())
  // Past either cap the connection idle longest (waiting for a request)
  // is closed to make room, or the new one when none is idle.
  size_t maxConnections = 512;
  size_t maxPerPeer = 32;                        // from one client address
  std::chrono::milliseconds idleTimeout{60000};  // between requests
  // From a request's first byte to its head's end, and for its body (and
  // for writing the answer).
  std::chrono::milliseconds headTimeout{5000};
  std::chrono::milliseconds bodyTimeout{5000};
  bool discovery = true;
  uint16_t discoveryPort = 3702;  // 0: any free port (tests)
  // Where Hello and Bye go; the WS-Discovery group unless a test names a
  // loopback address. The multicast leaves by the interface of `host`
  // (loopback by default, so a loopback server announces itself only on
  // this machine).
  std::string announceHost = "239.255.255.250";
  uint16_t announcePort = 3702;
  // Discovery joins the group, answers and announces on every interface
  // with an IPv4 address that HTTP listens on (all of them for 0.0.0.0 or
  // ::), each with its own address in XAddrs; or only on those named here.
  std::vector<std::string> discoveryInterfaces;
  // Logins (info, once a connection), refused logins (warning, with the
  // reason and the peer) and the calls that drive a head (info). Never a
  // password or a digest. Empty: no log.
  LogSink log;
};

class OnvifServer {
 public:
  // Binds both sockets; throws ServerError when it cannot. With `host`,
  // the server runs on that io_context's thread instead of its own, so a
  // request reaches the host's work with no hand-off; Start and Stop are
  // then called on that thread (or before it runs), and the server
  // outlives the handlers the io_context still holds.
  OnvifServer(OnvifService& service, ServerOptions options, asio::io_context* host = nullptr);
  ~OnvifServer();  // stops
  OnvifServer(const OnvifServer&) = delete;
  OnvifServer& operator=(const OnvifServer&) = delete;

  // Sends Hello and serves on a thread of its own.
  void Start();
  // Sends Bye, closes every connection and joins the thread. Idempotent.
  void Stop();

  uint16_t httpPort() const;
  uint16_t discoveryPort() const;  // 0 without discovery
  // "urn:uuid:...", stable for one serial number and address.
  const std::string& endpointReference() const;
  size_t connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether a Probe's scope (RFC 3986 matching: equal, or a prefix ending at
// a segment boundary) is matched by one of `scopes`.
bool ScopeMatches(const std::string& wanted, const std::vector<std::string>& scopes);

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_SERVER_H
