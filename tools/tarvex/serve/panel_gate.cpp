// SPDX-License-Identifier: Apache-2.0
#include "serve/panel_gate.h"

#include <nlohmann/json.hpp>

#include "serve/server.h"

namespace tarvex::cli::serve::login {

namespace {

using nlohmann::json;

// Decides which requests the panel answers and who is behind them. Without a login, Screen limits
// requests by the listening address and the Host header. With one, LoginPost turns a matching
// password into a session whose id travels in a cookie, and the session query, logout and
// WebSocket admission find it again through SessionOf. The sessions and the login throttle are the
// state kept between requests; callers pass in the current time. Where a check returns an optional
// response, an empty one means the request may go on.
constexpr size_t kIdBytes = 32;

http::Response Json(int status, const json& body) {
  http::Response response;
  response.status = status;
  response.contentType = "application/json";
  response.body = body.dump() + "\n";
  // These answers depend on who is logged in at the moment, so a stored copy could show a user who
  // has since logged out.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// Keeps the status and headers of http::Error but replaces its body with one line that also says
// why.
http::Response Refusal(int status, const std::string& why) {
  http::Response response = http::Error(status);
  response.body =
      std::to_string(status) + " " + std::string(http::Reason(status)) + ": " + why + "\n";
  return response;
}

// RFC 9110 asks a 401 to name how to authenticate: here, the page's form.
http::Response NotLoggedIn(const std::string& why) {
  http::Response response = Json(401, {{"user", nullptr}, {"view_only", false}, {"error", why}});
  response.headers.emplace_back("WWW-Authenticate", "Form realm=\"tarvex panel\"");
  return response;
}

}  // namespace

std::string PeerAddress(const std::string& peer) {
  const size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

// sessions_ reads the lifetime from the member, as the parameter has been moved from by then. This
// needs settings_ to be declared before sessions_, since members are initialised in declaration
// order.
PanelGate::PanelGate(GateSettings settings, Random random)
    : settings_(std::move(settings)), random_(std::move(random)), sessions_(settings_.lifetime) {}

std::optional<http::Response> PanelGate::Screen(const http::Request& request,
                                                const std::string& peer) const {
  // With a login in force this check steps aside for every request; the session and Origin checks
  // below do the work.
  if (loginNeeded()) return std::nullopt;
  // Reachable from elsewhere with only the token: programs may use /ws
  // with it, but no page is served that anyone could drive.
  if (!settings_.loopbackAddress)
    return request.Path() == "/ws"
               ? std::nullopt
               : std::optional(Refusal(403,
                                       "the panel on an address other than loopback needs "
                                       "--users"));
  // A page from a name that resolves to this machine (DNS rebinding) says
  // that name: only loopback names reach a panel without a login.
  // No Host at all (HTTP/1.0) is no browser's.
  int hosts = 0;
  const std::string host = request.Header("host", &hosts);
  if (hosts == 0 || IsLoopbackHost(host)) return std::nullopt;
  Log(LogLevel::kWarning, "panel: refused a request from " + peer + " for Host '" +
                              LoggedName(host) +
                              "': without --users only loopback names are served");
  return Refusal(403,
                 "without --users this panel answers to loopback names only "
                 "(127.0.0.1, localhost, [::1])");
}

// No value covers both a request without the cookie and an id for which no session is found, so
// callers treat the two alike.
std::optional<Sessions::Session> PanelGate::SessionOf(const http::Request& request,
                                                      Clock::time_point now) const {
  const std::optional<std::string> id = CookieValue(request.Header("cookie"), kSessionCookie);
  if (!id) return std::nullopt;
  return sessions_.Find(*id, now);
}

bool PanelGate::Secure(const http::Request& request) const {
  // Behind a proxy that ends TLS, the page still came over TLS.
  return settings_.tls || http::HasToken(request.Header("x-forwarded-proto"), "https");
}

// `needed` settles what a missing Origin means: false lets the request pass, as for login and
// logout, and true refuses it. An Origin that is present must match the Host in either case, and
// more than one is refused because there is no telling which to believe.
std::optional<http::Response> PanelGate::ForeignOrigin(const http::Request& request,
                                                       const std::string& peer, const char* what,
                                                       bool needed) const {
  int origins = 0;
  const std::string origin = request.Header("origin", &origins);
  if (origins == 0 && !needed) return std::nullopt;
  const std::string host = request.Header("host");
  if (origins == 1 && IsOwnOrigin(origin, host)) return std::nullopt;
  Log(LogLevel::kWarning, std::string("panel: refused ") + what + " from " + peer + ": Origin '" +
                              LoggedName(origin) + "' is not this page's (Host '" +
                              LoggedName(host) + "')");
  return Refusal(403, "only the panel's own page may do this (its Origin)");
}

http::Response PanelGate::SessionGet(const http::Request& request, Clock::time_point now) const {
  if (!loginNeeded()) return Json(200, {{"user", nullptr}, {"view_only", false}});
  const std::optional<Sessions::Session> session = SessionOf(request, now);
  if (!session) return NotLoggedIn("log in first");
  // Rounded up, so a session with 200 ms left reports 1 second rather than 0.
  const auto left = std::chrono::ceil<std::chrono::seconds>(session->expires - now);
  return Json(
      200, {{"user", session->user}, {"view_only", session->viewOnly}, {"expires", left.count()}});
}

// The order matters: origin and form are checked first, then the throttle, and the password last,
// so an address that has to wait gets no password tried and a malformed form does not count as a
// refused login.
http::Response PanelGate::LoginPost(const http::Request& request, const std::string& peer,
                                    Clock::time_point now) {
  if (!loginNeeded()) return Refusal(404, "no login on this server (it has no --users)");
  if (auto refused = ForeignOrigin(request, peer, "a login", false)) return *refused;
  const std::string type = request.Header("content-type");
  // Parameters after the semicolon are ignored, so a type ending in "; charset=UTF-8" passes;
  // without a semicolon the whole value is compared.
  if (type.substr(0, type.find(';')) != "application/x-www-form-urlencoded")
    return Refusal(415, "a login is a form: application/x-www-form-urlencoded");
  const auto fields = FormFields(request.body);
  if (!fields || fields->count("user") == 0 || fields->count("password") == 0)
    return Refusal(400, "a login has the fields user and password");
  const std::string address = PeerAddress(peer);
  if (const auto wait = throttle_.Wait(address, now); wait.count() > 0) {
    http::Response busy = Refusal(429, "too many refused logins: wait");
    // Retry-After takes whole seconds, so milliseconds are rounded up: 1500 becomes (1500 + 999) /
    // 1000 = 2. Rounding down would invite the client back too early.
    busy.headers.emplace_back("Retry-After", std::to_string((wait.count() + 999) / 1000));
    return busy;
  }
  const std::string& user = fields->at("user");
  if (!PasswordMatches(*settings_.users, user, fields->at("password"))) {
    const auto delay = throttle_.Refused(address, now);
    Log(LogLevel::kWarning, "panel: login refused for user '" + LoggedName(user) + "' from " +
                                peer + " (" + std::to_string(throttle_.Refusals(address)) +
                                " in a row; answered after " + std::to_string(delay.count()) +
                                " ms)");
    http::Response refused = NotLoggedIn("wrong user name or password");
    // Nothing sleeps here: the delay is handed on with the response, for its sender to hold the
    // answer back.
    refused.delay = delay;
    return refused;
  }
  throttle_.Taken(address);
  const bool viewOnly = settings_.users->at(user).viewOnly;
  // The id is made from fresh random bytes at each login; an id the client sent along is not taken
  // over.
  const Sessions::Session& session = sessions_.Open(user, viewOnly, random_(kIdBytes), now);
  Log(LogLevel::kNotice, "panel: user " + LoggedName(user) + (viewOnly ? " (view only)" : "") +
                             " logged in from " + peer);
  http::Response taken;
  taken.status = 204;
  taken.headers = {{"Set-Cookie", SessionCookie(kSessionCookie, session.id, settings_.lifetime,
                                                Secure(request), std::chrono::system_clock::now())},
                   {"Cache-Control", "no-store"}};
  return taken;
}

// Succeeds with 204 even when no live session is found, so logging out twice does no harm. `ended`
// must not be null; it is written only when a session was closed, and otherwise keeps the caller's
// value.
http::Response PanelGate::LogoutPost(const http::Request& request, const std::string& peer,
                                     Clock::time_point now, std::string* ended) {
  if (!loginNeeded()) return Refusal(404, "no login on this server (it has no --users)");
  if (auto refused = ForeignOrigin(request, peer, "a logout", false)) return *refused;
  if (const std::optional<Sessions::Session> session = SessionOf(request, now)) {
    // `session` is a copy, so its id and user can still be used after Close.
    sessions_.Close(session->id);
    *ended = session->id;
    Log(LogLevel::kInfo, "panel: user " + LoggedName(session->user) + " logged out");
  }
  http::Response done;
  done.status = 204;
  // An empty value with a lifetime of zero replaces the cookie in the browser, and it is sent even
  // if the session was already gone.
  done.headers = {{"Set-Cookie", SessionCookie(kSessionCookie, "", std::chrono::seconds(0),
                                               Secure(request), std::chrono::system_clock::now())},
                  {"Cache-Control", "no-store"}};
  return done;
}

// The result has three forms: `refused` set means answer with that response, `session` set means
// admitted as that user, and neither means admitted on a server without a login.
PanelGate::Admission PanelGate::AdmitWebSocket(const http::Request& request,
                                               const std::string& peer,
                                               Clock::time_point now) const {
  Admission admission;
  // A page of any other site may open a WebSocket here: its Origin says so.
  if (auto refused = ForeignOrigin(request, peer, "a WebSocket", loginNeeded())) {
    admission.refused = std::move(refused);
    return admission;
  }
  if (!loginNeeded()) return admission;
  // The session is looked up once, at admission; `now` is the moment of the request.
  admission.session = SessionOf(request, now);
  if (!admission.session) {
    Log(LogLevel::kInfo, "panel: a WebSocket from " + peer + " came without a live session");
    admission.refused = NotLoggedIn("log in first");
  }
  return admission;
}

}  // namespace tarvex::cli::serve::login
