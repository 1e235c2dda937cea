// SPDX-License-Identifier: Apache-2.0
// Who may call: the users file (`name:password` a line, `#` comments), the
// WS-Security UsernameToken check (PasswordDigest and PasswordText), with
// the created time's window and the nonces seen in it, and HTTP Digest
// (RFC 7616, MD5 and SHA-256, qop auth) with nonces this server issues.
#ifndef TARVEX_TOOLS_ONVIF_AUTH_H
#define TARVEX_TOOLS_ONVIF_AUTH_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "onvif/soap.h"

namespace tarvex::onvif {

using SystemTime = std::chrono::system_clock::time_point;

inline constexpr const char* kPasswordDigest =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
inline constexpr const char* kPasswordText =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordText";

// A users file that cannot be used; what() names the file and the line.
class UsersFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Users = std::map<std::string, std::string>;  // name -> password

// A users file: `name:password` a line, or `view-only name:password` for a
// user who may see but not move (no name of an older file has a blank, so
// those files read as before).
struct UsersFile {
  Users users;
  std::set<std::string> viewOnly;  // names
};
inline constexpr const char* kViewOnlyMark = "view-only";

// Reads the text of a users file; `source` names it in messages.
UsersFile ParseUsersFile(std::string_view text, const std::string& source);
Users ParseUsers(std::string_view text, const std::string& source);
// Opens and reads `path`, refusing a file that its group or others may
// read or write (0600 or stricter), checked on the opened file.
UsersFile LoadUsers(const std::string& path);
Users LoadUsersFile(const std::string& path);

// xs:dateTime ("2026-12-25T14:21:17Z", fractions and a +hh:mm offset
// allowed) as a time; nullopt when it is not one or has no zone.
std::optional<SystemTime> ParseDateTime(std::string_view text);
// "2026-12-25T14:21:17Z".
std::string FormatDateTime(SystemTime time);

// Base64(SHA-1(nonce + created + password)), the UsernameToken digest.
std::string PasswordDigest(std::string_view nonceBytes, std::string_view created,
                           std::string_view password);

class Authenticator {
 public:
  static constexpr std::chrono::minutes kWindow{5};

  // `nonceReuse`: a nonce seen before is accepted (the created time's
  // window still holds). onvif-tools (libonvif) keeps one nonce for a whole
  // session, and even sends one created time twice, so no replay check can
  // tell its requests from replays; the server offers this for such
  // clients, off by default.
  explicit Authenticator(Users users, bool nonceReuse = false)
      : users_(std::move(users)), nonceReuse_(nonceReuse) {}
  // Checks the token of a request made at `now`; the reason when refused.
  // Text passwords follow the digest's rules (a Nonce and a Created, the
  // window, each nonce once), so that a token seen on the way cannot be
  // sent again as it is. A nonce is remembered only once its token is good,
  // so only users who know a password fill the memory.
  std::optional<std::string> Check(const std::optional<UsernameToken>& token, SystemTime now);
  size_t rememberedNonces() const;

 private:
  std::optional<std::string> CheckFresh(const UsernameToken& token, SystemTime now,
                                        std::string* nonceBytes);
  bool Replayed(const std::string& key, SystemTime now);

  Users users_;
  bool nonceReuse_;
  mutable std::mutex mutex_;
  std::map<std::string, SystemTime> nonces_;  // user + nonce -> when seen
  std::set<std::pair<SystemTime, std::string>> byTime_;
};

// HTTP Digest for the users of a users file. A nonce is the time it was
// issued, random bytes and a MAC of both under a key made at start, so
// issuing one keeps nothing; a nonce older than kNonceLife is answered
// stale. The nonce counts a nonce was used with are kept (after a good
// response only) until it goes stale, and each count is taken once.
class HttpDigest {
 public:
  static constexpr std::chrono::minutes kNonceLife{5};
  static constexpr const char* kRealm = "tarvex";

  explicit HttpDigest(Users users);

  struct Result {
    enum Kind { kAbsent, kGood, kStale, kRefused } kind = kAbsent;
    std::string user;    // as the client gave it, for the log
    std::string reason;  // why not good
  };
  // `authorization`: the Authorization header's value (empty when none);
  // `method` and `target`: the request line's. A header of another scheme
  // is kAbsent, as no header.
  Result Check(std::string_view authorization, std::string_view method, std::string_view target,
               SystemTime now);
  // The WWW-Authenticate values of a 401, the stronger algorithm first.
  std::vector<std::string> Challenges(SystemTime now, bool stale) const;
  size_t rememberedNonces() const;

 private:
  std::string MakeNonce(SystemTime now) const;
  // The nonce's issue time when this server made it.
  std::optional<SystemTime> NonceTime(std::string_view nonce) const;
  bool CountUsed(const std::string& key, uint32_t count, SystemTime issued, SystemTime now);

  Users users_;
  std::string key_;
  mutable std::mutex mutex_;
  struct Seen {
    SystemTime issued;
    uint32_t highest;
  };
  std::map<std::string, Seen> counts_;  // user + nonce -> the highest count taken
  SystemTime lastPurge_{};
};

// A request's login, by HTTP Digest or by a UsernameToken, either one
// enough.
class Login {
 public:
  Login(Users users, bool nonceReuse) : tokens_(users, nonceReuse), http_(std::move(users)) {}

  struct Outcome {
    bool ok = false;
    // Refused with no good credentials of either kind and no token: the
    // answer is a 401 with HTTP Digest challenges (stale: the digest was
    // right, its nonce too old).
    bool challenge = false;
    bool stale = false;
    std::string user;    // who logged in, or who was refused
    std::string how;     // "HTTP Digest", "UsernameToken"
    std::string reason;  // why refused; empty when nothing was offered
  };
  // `authorization`, `method` and `target` as HttpDigest::Check takes them.
  Outcome Check(const std::optional<UsernameToken>& token, std::string_view authorization,
                std::string_view method, std::string_view target, SystemTime now);
  std::vector<std::string> Challenges(SystemTime now, bool stale) const {
    return http_.Challenges(now, stale);
  }

 private:
  Authenticator tokens_;
  HttpDigest http_;
};

// The parameters of a Digest header ("Digest a=1, b=\"x\""), names in
// lower case; nullopt when it is not one.
std::optional<std::map<std::string, std::string>> ParseDigestHeader(std::string_view value);

// The response a client computes (RFC 7616, qop auth): `algorithm` "MD5"
// or "SHA-256".
std::string DigestResponse(std::string_view algorithm, std::string_view user,
                           std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce);

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_AUTH_H
