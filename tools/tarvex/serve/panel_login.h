// SPDX-License-Identifier: Apache-2.0
// Who may use the browser panel on --http: the users of the users file
// (some only to look), their sessions held in memory, refused logins made
// slower peer by peer, and the rules a request's Host, Origin, Cookie and
// form are read by. Pure but for RandomBytes; the server's thread owns the
// objects.
#ifndef TARVEX_TOOLS_SERVE_PANEL_LOGIN_H
#define TARVEX_TOOLS_SERVE_PANEL_LOGIN_H

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::cli::serve::login {

using Clock = std::chrono::steady_clock;

struct PanelUser {
  std::string password;
  bool viewOnly = false;
};
using PanelUsers = std::map<std::string, PanelUser>;

// `count` bytes from the system's random generator (the platform's).
// Throws RunError when it has none to give.
std::string RandomBytes(size_t count);

// Whether `password` is the user's, in a time that depends on neither
// where it differs nor whether the user exists.
bool PasswordMatches(const PanelUsers& users, const std::string& user, const std::string& password);

// Logged-in sessions by their secret id (32 random bytes, in hexadecimal).
// At most `bound` are held: a login beyond it first drops the expired,
// then the one that would expire first.
class Sessions {
 public:
  static constexpr size_t kBound = 1024;
  struct Session {
    std::string id;
    std::string user;
    bool viewOnly = false;
    Clock::time_point expires;
  };
  explicit Sessions(std::chrono::seconds lifetime, size_t bound = kBound)
      : lifetime_(lifetime), bound_(bound) {}

  // A new session for `user`, its id made from `random` (32 bytes).
  const Session& Open(const std::string& user, bool viewOnly, const std::string& random,
                      Clock::time_point now);
  // The live session of `id`; none for an unknown or expired one. Every
  // id held is compared in full, so the time taken says nothing of how
  // near a guess came.
  std::optional<Session> Find(std::string_view id, Clock::time_point now) const;
  bool Close(std::string_view id);
  // Drops the expired ones: their ids.
  std::vector<std::string> Expire(Clock::time_point now);
  std::optional<Clock::time_point> NextExpiry() const;
  size_t size() const { return sessions_.size(); }
  std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  std::chrono::seconds lifetime_;
  size_t bound_;
  std::vector<Session> sessions_;
};

// Refused logins from one peer (its address, not its port) wait longer
// each time: the first answer after kFirstDelay, each next one twice as
// long, up to kMostDelay. Until that time has passed the peer's next try
// is not checked at all, so guessing at once on many connections gains
// nothing. A login taken, or kForget without a refusal, forgets the peer.
class LoginThrottle {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kMostDelay{30000};
  static constexpr std::chrono::minutes kForget{15};
  static constexpr size_t kBound = 4096;

  // How long the peer must still wait before a try is checked; zero: now.
  std::chrono::milliseconds Wait(const std::string& peer, Clock::time_point now) const;
  // A refusal: how long its answer is held back (and the next try waits).
  std::chrono::milliseconds Refused(const std::string& peer, Clock::time_point now);
  int Refusals(const std::string& peer) const;
  void Taken(const std::string& peer) { peers_.erase(peer); }
  size_t size() const { return peers_.size(); }

 private:
  struct Peer {
    int refusals = 0;
    Clock::time_point until;  // no try is checked before
    Clock::time_point last;   // the last refusal
  };
  void Forget(Clock::time_point now);
  std::map<std::string, Peer> peers_;
};

// --- what a request says --------------------------------------------------

// A Cookie header's value for `name`; none when it has none.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);
// The Set-Cookie value of a session: HttpOnly, SameSite=Strict, Path=/,
// Max-Age and Expires; Secure when the page came over TLS. `maxAge` 0
// clears the cookie.
std::string SessionCookie(std::string_view name, std::string_view id, std::chrono::seconds maxAge,
                          bool secure, std::chrono::system_clock::time_point now);
// An application/x-www-form-urlencoded body's fields; none when it is not
// one (a bad escape, a field twice).
std::optional<std::map<std::string, std::string>> FormFields(std::string_view body);
// Whether a Host header names this machine by a loopback name (localhost,
// 127.0.0.0/8, [::1]), with or without a port: what a page fetched from
// a name that resolves elsewhere (DNS rebinding) does not send.
bool IsLoopbackHost(std::string_view host);
// Whether an Origin header is the page's own: http or https, and the host
// and port of the request's Host, in any letter case.
bool IsOwnOrigin(std::string_view origin, std::string_view host);
// A user name as the log shows it: printable ASCII, at most 64 characters.
std::string LoggedName(std::string_view name);

}  // namespace tarvex::cli::serve::login

#endif  // TARVEX_TOOLS_SERVE_PANEL_LOGIN_H
