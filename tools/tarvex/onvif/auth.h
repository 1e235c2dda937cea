// SPDX-License-Identifier: Apache-2.0
// Who may call: the users file (`name:password` a line, `#` comments) and
// the WS-Security UsernameToken check (PasswordDigest and PasswordText),
// with the created time's window and the nonces seen in it.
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

// Reads the text of a users file; `source` names it in messages.
Users ParseUsers(std::string_view text, const std::string& source);
// Opens and reads `path`, refusing a file that its group or others may
// read or write (0600 or stricter), checked on the opened file.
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
  // A nonce is remembered only once its token is good, so only users who
  // know a password fill the memory.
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

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_AUTH_H
