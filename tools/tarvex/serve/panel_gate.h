// SPDX-License-Identifier: Apache-2.0
// Who the browser panel lets in on --http, as HTTP answers: the rules for
// every request (loopback names only without a login), the /session,
// /login and /logout endpoints, and the opening of /ws (the page's own
// Origin, a live session). Pure but for the log; the server's thread owns
// it.
#ifndef TARVEX_TOOLS_SERVE_PANEL_GATE_H
#define TARVEX_TOOLS_SERVE_PANEL_GATE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serve/http.h"
#include "serve/panel_login.h"

namespace tarvex::cli::serve::login {

inline constexpr const char* kSessionCookie = "tarvex_session";

struct GateSettings {
  std::optional<PanelUsers> users;  // none: no login
  std::chrono::seconds lifetime{43200};
  bool tls = false;             // the page comes over TLS: its cookie is Secure
  bool loopbackAddress = true;  // --http listens on a loopback address
};

class PanelGate {
 public:
  using Random = std::function<std::string(size_t)>;
  explicit PanelGate(GateSettings settings, Random random = RandomBytes);

  bool loginNeeded() const { return settings_.users.has_value(); }

  // Every request on --http, before its row: the refusal, or none.
  std::optional<http::Response> Screen(const http::Request& request, const std::string& peer) const;
  http::Response SessionGet(const http::Request& request, Clock::time_point now) const;
  // `peer` is the client's address and port; its address is what the
  // slowing of refusals counts by.
  http::Response LoginPost(const http::Request& request, const std::string& peer,
                           Clock::time_point now);
  // `ended` gets the session's id when one ended.
  http::Response LogoutPost(const http::Request& request, const std::string& peer,
                            Clock::time_point now, std::string* ended);
  struct Admission {
    std::optional<http::Response> refused;
    std::optional<Sessions::Session> session;  // with a login
  };
  // A WebSocket's opening: the page's own Origin (needed with a login, and
  // checked whenever a browser sends one), and a live session.
  Admission AdmitWebSocket(const http::Request& request, const std::string& peer,
                           Clock::time_point now) const;

  // The sessions that ended by their time: their ids.
  std::vector<std::string> Expire(Clock::time_point now) { return sessions_.Expire(now); }
  std::optional<Clock::time_point> NextExpiry() const { return sessions_.NextExpiry(); }

 private:
  std::optional<Sessions::Session> SessionOf(const http::Request& request,
                                             Clock::time_point now) const;
  bool Secure(const http::Request& request) const;
  std::optional<http::Response> ForeignOrigin(const http::Request& request, const std::string& peer,
                                              const char* what, bool needed) const;

  GateSettings settings_;
  Random random_;
  Sessions sessions_;
  LoginThrottle throttle_;
};

// The address part of a peer's "ADDRESS:PORT".
std::string PeerAddress(const std::string& peer);

}  // namespace tarvex::cli::serve::login

#endif  // TARVEX_TOOLS_SERVE_PANEL_GATE_H
