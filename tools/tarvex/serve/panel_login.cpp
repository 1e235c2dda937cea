// SPDX-License-Identifier: Apache-2.0
#include "serve/panel_login.h"

#include <algorithm>
#include <cctype>

#include "serve/http.h"

namespace tarvex::cli::serve::login {

namespace {

// Equal strings of any length, in a time set by the given one's length.
bool SameBytes(std::string_view given, std::string_view expected) {
  // The length check seeds the result instead of returning early, so the loop below runs in full
  // either way. The loop alone is not enough: for given "abab" and expected "ab" each byte matches
  // the repeated one, and only the sizes tell them apart.
  unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    // The expected string is repeated to the given one's length. An empty one counts as zero
    // bytes, since a remainder by its size would divide by zero.
    const char other = expected.empty() ? '\0' : expected[i % expected.size()];
    differ |= static_cast<unsigned char>(given[i] ^ other);
  }
  return differ == 0;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char byte : bytes) {
    // The cast comes before the shift because char may be signed: byte 0x9F must give 9 and f, not
    // a negative index.
    text += kDigits[static_cast<unsigned char>(byte) >> 4];
    text += kDigits[static_cast<unsigned char>(byte) & 0xF];
  }
  return text;
}

using http::Lower;
using http::Trimmed;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A form's name or value: '+' a space, %XX a byte.
std::optional<std::string> FormDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // An escape needs two digits after the '%'. In "%41" i + 2 is 2, below the size of 3, and
      // the byte is 4 * 16 + 1 = 65, 'A'; "%4" is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

// The host part of a Host value: "[::1]" of "[::1]:8080", "a" of "a:80".
std::string_view HostPart(std::string_view host) {
  // Without a closing ']' find gives npos, adding 1 wraps it to 0 and the part is empty.
  // IsLoopbackHost then takes the whole text as the rest and refuses it.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

bool IsLoopbackV4(std::string_view host) {
  int parts = 0;
  int first = -1;
  // The bound is <= so that an empty part after a last dot is still looked at: "127.0.0.1." is
  // refused for it. Once no dot is left, at moves past the size and the loop ends.
  for (size_t at = 0; at <= host.size(); ++parts) {
    const size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, dot - at);
    // At most three digits get as far as std::stoi, so it can neither throw nor overflow.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    if (parts == 0) first = std::stoi(std::string(part));
    at = dot + 1;
  }
  return parts == 4 && first == 127;
}

}  // namespace

bool PasswordMatches(const PanelUsers& users, const std::string& user,
                     const std::string& password) {
  const auto found = users.find(user);
  // An unknown user costs the same comparison as a known one.
  const std::string& expected = found != users.end() ? found->second.password : password;
  // An unknown user's password is compared with itself and gives true, so the return must also ask
  // whether the user was found. The comparison stands on its own line because after && it would be
  // skipped for unknown users.
  const bool same = SameBytes(password, expected);
  return found != users.end() && same;
}

const Sessions::Session& Sessions::Open(const std::string& user, bool viewOnly,
                                        const std::string& random, Clock::time_point now) {
  Expire(now);
  // The second test keeps min_element off an empty list when bound_ is 0; the session opened below
  // is held even then.
  if (sessions_.size() >= bound_ && !sessions_.empty()) {
    const auto first =
        std::min_element(sessions_.begin(), sessions_.end(),
                         [](const Session& a, const Session& b) { return a.expires < b.expires; });
    sessions_.erase(first);
  }
  sessions_.push_back({Hex(random), user, viewOnly, now + lifetime_});
  // The reference points into the vector, so it holds only until the next call that adds or drops
  // a session.
  return sessions_.back();
}

std::optional<Sessions::Session> Sessions::Find(std::string_view id, Clock::time_point now) const {
  std::optional<Session> found;
  // A session ends at the very instant of expires, here as in Expire: with expires equal to now it
  // is not found, and Expire drops it.
  for (const Session& session : sessions_)
    if (SameBytes(id, session.id) && session.expires > now) found = session;
  return found;
}

bool Sessions::Close(std::string_view id) {
  const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& session) {
    return SameBytes(id, session.id);
  });
  if (found == sessions_.end()) return false;
  sessions_.erase(found);
  return true;
}

std::vector<std::string> Sessions::Expire(Clock::time_point now) {
  std::vector<std::string> gone;
  // The ids are copied out first, since remove_if moves the kept sessions over the ended ones.
  for (const Session& session : sessions_)
    if (session.expires <= now) gone.push_back(session.id);
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [now](const Session& session) { return session.expires <= now; }),
                  sessions_.end());
  return gone;
}

std::optional<Clock::time_point> Sessions::NextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const Session& session : sessions_)
    if (!next || session.expires < *next) next = session.expires;
  return next;
}

std::chrono::milliseconds LoginThrottle::Wait(const std::string& peer,
                                              Clock::time_point now) const {
  const auto found = peers_.find(peer);
  if (found == peers_.end() || found->second.until <= now) return std::chrono::milliseconds(0);
  // Rounded up: 0.4 ms still to wait, cut down to 0, would read as no wait at all.
  return std::chrono::ceil<std::chrono::milliseconds>(found->second.until - now);
}

std::chrono::milliseconds LoginThrottle::Refused(const std::string& peer, Clock::time_point now) {
  // Forget comes before the lookup: it leaves room for one more peer, and run later it could erase
  // the entry that is referred to below.
  Forget(now);
  Peer& entry = peers_[peer];
  entry.refusals = std::min(entry.refusals + 1, 30);
  std::chrono::milliseconds delay = kFirstDelay;
  // Refusals 1 to 5 give 1, 2, 4, 8 and 16 seconds; the sixth doubles to 32, which the min below
  // cuts to 30.
  for (int i = 1; i < entry.refusals && delay < kMostDelay; ++i) delay *= 2;
  delay = std::min(delay, kMostDelay);
  entry.until = now + delay;
  entry.last = now;
  return delay;
}

int LoginThrottle::Refusals(const std::string& peer) const {
  const auto found = peers_.find(peer);
  return found == peers_.end() ? 0 : found->second.refusals;
}

void LoginThrottle::Forget(Clock::time_point now) {
  for (auto it = peers_.begin(); it != peers_.end();)
    it = now - it->second.last >= kForget ? peers_.erase(it) : std::next(it);
  // Still full: the peer refused longest ago goes.
  while (peers_.size() >= kBound) {
    const auto oldest = std::min_element(
        peers_.begin(), peers_.end(),
        [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    peers_.erase(oldest);
  }
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  size_t at = 0;
  while (at < header.size()) {
    const size_t end = std::min(header.find(';', at), header.size());
    const std::string_view pair = Trimmed(header.substr(at, end - at));
    const size_t equals = pair.find('=');
    // The whole name must match, and the first pair that does wins.
    if (equals != std::string_view::npos && Trimmed(pair.substr(0, equals)) == name) {
      std::string_view value = Trimmed(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::string SessionCookie(std::string_view name, std::string_view id, std::chrono::seconds maxAge,
                          bool secure, std::chrono::system_clock::time_point now) {
  // With maxAge 0 the Expires date lies 24 hours back, so both attributes say the cookie is over.
  // The name and id go in unescaped.
  std::string text =
      std::string(name) + "=" + std::string(id) +
      "; Path=/; Max-Age=" + std::to_string(maxAge.count()) + "; Expires=" +
      http::DateText(maxAge.count() > 0 ? now + maxAge : now - std::chrono::hours(24)) +
      "; HttpOnly; SameSite=Strict";
  if (secure) text += "; Secure";
  return text;
}

std::optional<std::map<std::string, std::string>> FormFields(std::string_view body) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < body.size()) {
    const size_t end = std::min(body.find('&', at), body.size());
    const std::string_view pair = body.substr(at, end - at);
    // Moved on before the skip below; otherwise the empty pair in "a=1&&b=2" would be read for
    // ever.
    at = end + 1;
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    // Split first and decoded after, so a value may hold "%26" or "%3D". Without '=' the whole
    // pair is the name and the value is empty.
    const auto name = FormDecoded(pair.substr(0, equals));
    const auto value = FormDecoded(equals == std::string_view::npos ? std::string_view()
                                                                    : pair.substr(equals + 1));
    if (!name || !value || !fields.emplace(*name, *value).second) return std::nullopt;
  }
  return fields;
}

bool IsLoopbackHost(std::string_view host) {
  const std::string part = Lower(HostPart(host));
  const std::string_view rest = host.substr(HostPart(host).size());
  // After the host only ':' and at least one digit may follow: "localhost:" and "[::1]x" are
  // refused. So is a bare "::1", whose host part is empty and whose rest is "::1".
  if (!rest.empty() &&
      (rest[0] != ':' || rest.size() == 1 ||
       !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return false;
  return part == "localhost" || part == "[::1]" || IsLoopbackV4(part);
}

bool IsOwnOrigin(std::string_view origin, std::string_view host) {
  // Kept in a variable of its own because authority is a view into it.
  const std::string lower = Lower(origin);
  std::string_view authority = lower;
  if (authority.rfind("http://", 0) == 0)
    authority.remove_prefix(7);
  else if (authority.rfind("https://", 0) == 0)
    authority.remove_prefix(8);
  else
    return false;
  return !host.empty() && authority == Lower(host);
}

std::string LoggedName(std::string_view name) {
  std::string out;
  // Bytes from 0x80 up become '?' whether char is signed or not, and so does a line break, which
  // keeps the name on one log line.
  for (char c : name.substr(0, 64)) out += c >= 0x20 && c < 0x7F ? c : '?';
  return out;
}

}  // namespace tarvex::cli::serve::login
