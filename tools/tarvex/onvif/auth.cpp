// SPDX-License-Identifier: Apache-2.0
#include "onvif/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#include "onvif/digest.h"
#include "wire/letter_case.h"

namespace tarvex::onvif {
namespace {

// Compares without stopping at the first difference, so that the time
// taken says nothing of how much of a password was right.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < a.size(); ++i) {
    char other = i < b.size() ? b[i] : '\0';
    diff |= static_cast<unsigned char>(a[i] ^ other);
  }
  return diff == 0;
}

bool Digits(std::string_view text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

UsersFile ParseUsersFile(std::string_view text, const std::string& source) {
  UsersFile file;
  Users& users = file.users;
  int lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    size_t colon = line.find(':');
    std::string where = source + ":" + std::to_string(lineNumber) + ": ";
    if (colon == std::string_view::npos || colon == 0) {
      throw UsersFileError(where + "expected name:password");
    }
    std::string name(line.substr(0, colon));
    const std::string mark = std::string(kViewOnlyMark);
    const bool viewOnly = name.rfind(mark, 0) == 0 && name.size() > mark.size() &&
                          (name[mark.size()] == ' ' || name[mark.size()] == '\t');
    if (viewOnly) name.erase(0, name.find_first_not_of(" \t", mark.size()));
    if (name.empty()) throw UsersFileError(where + "expected name:password");
    if (name.find_first_of(" \t") != std::string::npos) {
      throw UsersFileError(where + "a user name has no spaces");
    }
    if (!users.emplace(name, std::string(line.substr(colon + 1))).second) {
      throw UsersFileError(where + "user " + name + " given twice");
    }
    if (viewOnly) file.viewOnly.insert(name);
  }
  return file;
}

Users ParseUsers(std::string_view text, const std::string& source) {
  return ParseUsersFile(text, source).users;
}

Users LoadUsersFile(const std::string& path) { return LoadUsers(path).users; }

UsersFile LoadUsers(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UsersFileError(path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw UsersFileError(path + ": not a regular file");
  }
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw UsersFileError(path + ": mode " + mode +
                         " lets others read the passwords; make it 0600 (chmod 600)");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw UsersFileError(path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > (1u << 20)) {
      ::close(fd);
      throw UsersFileError(path + ": too large for a users file");
    }
  }
  ::close(fd);
  return ParseUsersFile(text, path);
}

std::optional<SystemTime> ParseDateTime(std::string_view t) {
  int year, month, day, hour, minute, second;
  if (!Digits(t, 0, 4, &year) || t.size() < 19 || t[4] != '-' || !Digits(t, 5, 2, &month) ||
      t[7] != '-' || !Digits(t, 8, 2, &day) || t[10] != 'T' || !Digits(t, 11, 2, &hour) ||
      t[13] != ':' || !Digits(t, 14, 2, &minute) || t[16] != ':' || !Digits(t, 17, 2, &second)) {
    return std::nullopt;
  }
  // Years past what the clock's nanoseconds hold (about 2262) are no token
  // time anyway.
  if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t micros = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    int digits = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      if (digits < 6) micros = micros * 10 + (t[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    for (int d = digits; d < 6; ++d) micros *= 10;
  }
  int offsetMinutes = 0;
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh, om;
    if (!Digits(t, at + 1, 2, &oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !Digits(t, at + 4, 2, &om) || oh > 14 || om > 59) {
      return std::nullopt;
    }
    offsetMinutes = (oh * 60 + om) * (t[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;  // a local time without a zone says nothing about now
  }
  if (at != t.size()) return std::nullopt;
  int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
}

std::string FormatDateTime(SystemTime time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string PasswordDigest(std::string_view nonceBytes, std::string_view created,
                           std::string_view password) {
  Sha1 sha;
  sha.Update(nonceBytes);
  sha.Update(created);
  sha.Update(password);
  Sha1Digest d = sha.Finish();
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::optional<std::string> Authenticator::CheckFresh(const UsernameToken& token, SystemTime now,
                                                     std::string* nonceBytes) {
  if (token.hasCreated) {
    std::optional<SystemTime> created = ParseDateTime(token.created);
    if (!created) return "the token's Created is not a UTC time";
    if (*created > now + kWindow || *created < now - kWindow) {
      return "the token's Created is more than 5 minutes from the device's time";
    }
  }
  if (token.hasNonce) {
    std::optional<std::string> bytes = Base64Decode(token.nonce);
    if (!bytes || bytes->empty()) return "the token's Nonce is not Base64";
    *nonceBytes = *bytes;
  }
  return std::nullopt;
}

std::optional<std::string> Authenticator::Check(const std::optional<UsernameToken>& token,
                                                SystemTime now) {
  if (!token) return "the request carries no UsernameToken";
  auto user = users_.find(token->username);
  std::string nonceBytes;
  if (std::optional<std::string> stale = CheckFresh(*token, now, &nonceBytes)) return stale;
  bool digest = token->passwordType == kPasswordDigest;
  if (!digest && !token->passwordType.empty() && token->passwordType != kPasswordText) {
    return "unknown password type";
  }
  if (!token->hasNonce || !token->hasCreated) {
    return digest ? "a digest needs a Nonce and a Created"
                  : "a text password needs a Nonce and a Created";
  }
  const std::string& secret = user == users_.end() ? std::string() : user->second;
  bool good = digest
                  ? SameSecret(token->password, PasswordDigest(nonceBytes, token->created, secret))
                  : SameSecret(token->password, secret);
  if (user == users_.end() || !good) return "wrong user name or password";
  if (!nonceReuse_ && Replayed(token->username + '\n' + nonceBytes, now)) {
    return "the token's Nonce was used before";
  }
  return std::nullopt;
}

bool Authenticator::Replayed(const std::string& key, SystemTime now) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A nonce older than twice the window can no longer come with a Created
  // that passes, so it need not be kept.
  while (!byTime_.empty() && byTime_.begin()->first < now - 2 * kWindow) {
    nonces_.erase(byTime_.begin()->second);
    byTime_.erase(byTime_.begin());
  }
  if (nonces_.count(key) != 0) return true;
  nonces_.emplace(key, now);
  byTime_.emplace(now, key);
  return false;
}

size_t Authenticator::rememberedNonces() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return nonces_.size();
}

// ---- HTTP Digest ----

namespace {

constexpr size_t kNonceRandom = 12;
constexpr size_t kNonceMac = 16;

std::string Bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string HashHex(std::string_view algorithm, std::string_view text) {
  return algorithm == "SHA-256" ? Hex(Sha256Of(text)) : Hex(Md5Of(text));
}

// One token or quoted string of a header's parameter list; false when
// malformed.
bool ReadValue(std::string_view& text, std::string* value) {
  value->clear();
  if (!text.empty() && text[0] == '"') {
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        *value += text[++i];
      } else if (text[i] == '"') {
        text.remove_prefix(i + 1);
        return true;
      } else {
        *value += text[i];
      }
    }
    return false;  // no closing quote
  }
  size_t end = text.find_first_of(", \t");
  *value = std::string(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return !value->empty();
}

void SkipBlanks(std::string_view& text, const char* blanks) {
  size_t first = text.find_first_not_of(blanks);
  text.remove_prefix(first == std::string_view::npos ? text.size() : first);
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseDigestHeader(std::string_view value) {
  SkipBlanks(value, " \t");
  if (value.size() < 7 || cli::Lower(std::string(value.substr(0, 6))) != "digest" ||
      (value[6] != ' ' && value[6] != '\t')) {
    return std::nullopt;
  }
  value.remove_prefix(7);
  std::map<std::string, std::string> params;
  for (;;) {
    SkipBlanks(value, " \t,");
    if (value.empty()) break;
    size_t equals = value.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::string name = cli::Lower(std::string(value.substr(0, equals)));
    if (name.find_first_of(" \t,\"") != std::string::npos) return std::nullopt;
    value.remove_prefix(equals + 1);
    std::string v;
    if (!ReadValue(value, &v) || !params.emplace(name, v).second) return std::nullopt;
  }
  return params;
}

std::string DigestResponse(std::string_view algorithm, std::string_view user,
                           std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce) {
  auto join = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) (out += p) += ':';
    out.pop_back();
    return out;
  };
  std::string ha1 = HashHex(algorithm, join({user, realm, password}));
  std::string ha2 = HashHex(algorithm, join({method, uri}));
  return HashHex(algorithm, join({ha1, nonce, nc, cnonce, "auth", ha2}));
}

HttpDigest::HttpDigest(Users users) : users_(std::move(users)) {
  std::random_device random;
  for (int i = 0; i < 8; ++i) {
    uint32_t word = random();
    key_.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
}

std::string HttpDigest::MakeNonce(SystemTime now) const {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string body;
  for (int i = 7; i >= 0; --i) body += static_cast<char>(static_cast<uint64_t>(seconds) >> (8 * i));
  for (size_t i = 0; i < kNonceRandom; ++i) body += static_cast<char>(random());
  Sha256Digest mac = HmacSha256(key_, body);
  return Base64Encode(body + Bytes(mac.data(), kNonceMac));
}

std::optional<SystemTime> HttpDigest::NonceTime(std::string_view nonce) const {
  std::optional<std::string> bytes = Base64Decode(nonce);
  if (!bytes || bytes->size() != 8 + kNonceRandom + kNonceMac) return std::nullopt;
  std::string_view body = std::string_view(*bytes).substr(0, 8 + kNonceRandom);
  Sha256Digest mac = HmacSha256(key_, body);
  if (!SameSecret(bytes->substr(8 + kNonceRandom), Bytes(mac.data(), kNonceMac))) {
    return std::nullopt;
  }
  uint64_t seconds = 0;
  for (int i = 0; i < 8; ++i) seconds = seconds << 8 | static_cast<uint8_t>(body[i]);
  return SystemTime(std::chrono::seconds(static_cast<int64_t>(seconds)));
}

std::vector<std::string> HttpDigest::Challenges(SystemTime now, bool stale) const {
  std::vector<std::string> out;
  for (const char* algorithm : {"SHA-256", "MD5"}) {
    out.push_back(std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=" +
                  algorithm + ", nonce=\"" + MakeNonce(now) + "\"" + (stale ? ", stale=true" : ""));
  }
  return out;
}

HttpDigest::Result HttpDigest::Check(std::string_view authorization, std::string_view method,
                                     std::string_view target, SystemTime now) {
  Result result;
  if (authorization.empty()) return result;
  size_t space = authorization.find_first_of(" \t");
  if (cli::Lower(std::string(authorization.substr(0, space))) != "digest") return result;
  auto refuse = [&result](Result::Kind kind, const char* reason) {
    result.kind = kind;
    result.reason = reason;
    return result;
  };
  std::optional<std::map<std::string, std::string>> p = ParseDigestHeader(authorization);
  if (!p) return refuse(Result::kRefused, "a malformed Digest header");
  auto get = [&p](const char* name) {
    auto at = p->find(name);
    return at == p->end() ? std::string() : at->second;
  };
  result.user = get("username");
  std::string algorithm = get("algorithm").empty() ? "MD5" : get("algorithm");
  if (algorithm == "md5") algorithm = "MD5";
  if (algorithm == "sha-256") algorithm = "SHA-256";
  if (algorithm != "MD5" && algorithm != "SHA-256") {
    return refuse(Result::kRefused, "a digest algorithm other than MD5 or SHA-256");
  }
  if (get("qop") != "auth") return refuse(Result::kRefused, "a digest without qop=auth");
  if (!get("userhash").empty() && get("userhash") != "false") {
    return refuse(Result::kRefused, "a hashed user name (userhash)");
  }
  const std::string nc = get("nc"), cnonce = get("cnonce"), nonce = get("nonce");
  if (result.user.empty() || nonce.empty() || cnonce.empty() || get("response").empty() ||
      nc.size() != 8 || nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return refuse(Result::kRefused, "a Digest header without its parameters");
  }
  if (get("realm") != kRealm) return refuse(Result::kRefused, "a digest for another realm");
  if (get("uri") != target) return refuse(Result::kRefused, "a digest for another URI");
  std::optional<SystemTime> issued = NonceTime(nonce);
  if (!issued) return refuse(Result::kStale, "a nonce this server did not issue");
  auto user = users_.find(result.user);
  const std::string& secret = user == users_.end() ? std::string() : user->second;
  std::string want =
      DigestResponse(algorithm, result.user, kRealm, secret, method, target, nonce, nc, cnonce);
  if (!SameSecret(cli::Lower(get("response")), want) || user == users_.end()) {
    return refuse(Result::kRefused, "wrong user name or password");
  }
  if (now - *issued > kNonceLife || *issued > now + std::chrono::minutes(1)) {
    return refuse(Result::kStale, "a stale nonce");
  }
  uint32_t count = static_cast<uint32_t>(std::stoul(nc, nullptr, 16));
  if (!CountUsed(result.user + '\n' + nonce, count, *issued, now)) {
    return refuse(Result::kStale, "a nonce count used before");
  }
  result.kind = Result::kGood;
  return result;
}

bool HttpDigest::CountUsed(const std::string& key, uint32_t count, SystemTime issued,
                           SystemTime now) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Stale nonces are refused before their counts are asked for, so their
  // rows can go; a pass a few seconds keeps a busy server's cost flat.
  if (now - lastPurge_ > std::chrono::seconds(10) || now < lastPurge_) {
    lastPurge_ = now;
    for (auto it = counts_.begin(); it != counts_.end();) {
      it = now - it->second.issued > kNonceLife ? counts_.erase(it) : std::next(it);
    }
  }
  auto [at, added] = counts_.emplace(key, Seen{issued, count});
  if (added) return true;
  // Counts only go up: one taken again, or one below it, is a replay.
  if (count <= at->second.highest) return false;
  at->second.highest = count;
  return true;
}

Login::Outcome Login::Check(const std::optional<UsernameToken>& token,
                            std::string_view authorization, std::string_view method,
                            std::string_view target, SystemTime now) {
  Outcome out;
  HttpDigest::Result http = http_.Check(authorization, method, target, now);
  if (http.kind == HttpDigest::Result::kGood) {
    out.ok = true;
    out.user = http.user;
    out.how = "HTTP Digest";
    return out;
  }
  if (token) {
    std::optional<std::string> refused = tokens_.Check(token, now);
    out.user = token->username;
    out.how = "UsernameToken";
    if (!refused) {
      out.ok = true;
      return out;
    }
    out.reason = *refused;
  }
  // A client that tried HTTP Digest, or tried nothing, is asked (again)
  // for it; one that only sent a bad token gets the token's fault.
  if (http.kind != HttpDigest::Result::kAbsent) {
    out.user = http.user;
    out.how = "HTTP Digest";
    out.reason = http.reason;
  }
  out.challenge = http.kind != HttpDigest::Result::kAbsent || !token;
  out.stale = http.kind == HttpDigest::Result::kStale;
  return out;
}

size_t HttpDigest::rememberedNonces() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return counts_.size();
}

}  // namespace tarvex::onvif
