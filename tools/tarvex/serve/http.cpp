// SPDX-License-Identifier: Apache-2.0
#include "serve/http.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarvex::cli::serve::http {

// Reads a request's head from text into a Request, or into the error answer to send, and writes a
// Response back out as the bytes for the connection. ReadHead stores field names in lower case,
// and the later lookups for connection, Host, length and ETag rely on that by comparing names
// exactly. Repeated fields are joined with commas on lookup, so the list readers see them as one
// value. Nothing is kept between calls, and the current time is passed in by the caller.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

namespace {

// A field name or method: RFC 9110's token characters.
bool IsToken(std::string_view text) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  // Empty text is no token, so a header line that starts with its colon is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
  });
}

struct Status {
  int code;
  std::string_view reason;
};
constexpr Status kStatuses[] = {
    {101, "Switching Protocols"},
    {200, "OK"},
    {204, "No Content"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {413, "Content Too Large"},
    {415, "Unsupported Media Type"},
    {426, "Upgrade Required"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {505, "HTTP Version Not Supported"},
};

// ReadHead's refusals close because, after a head it could not take, where the next request starts
// is not known.
Response Closing(int status) {
  Response response = Error(status);
  response.close = true;
  return response;
}

// "HTTP/1.1": the minor version; none for another form. 2 and later
// are spoken over this port only after an upgrade this server never offers.
std::optional<int> MinorOf(std::string_view version, bool* otherMajor) {
  // Exactly eight characters means one digit on each side of the dot: in "HTTP/1.1" index 5 is the
  // major version and index 7 the minor. `otherMajor` is written only once this form is matched.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      !std::isdigit(static_cast<unsigned char>(version[5])) ||
      !std::isdigit(static_cast<unsigned char>(version[7])))
    return std::nullopt;
  *otherMajor = version[5] != '1';
  return version[7] - '0';
}

// Content-Length: digits, every field the same.
std::optional<size_t> LengthOf(const std::string& value) {
  size_t length = 0;
  std::optional<std::string_view> first;
  size_t at = 0;
  // The `<=` gives a trailing comma one more, empty item: "5," yields "5", then "", and is
  // refused. An empty value also takes one pass and is refused.
  while (at <= value.size()) {
    const size_t comma = std::min(value.find(',', at), value.size());
    const std::string_view item = Trimmed(std::string_view(value).substr(at, comma - at));
    // Nine digits at most keep the sum below 1,000,000,000, so it cannot overflow size_t.
    if (item.empty() || item.size() > 9 || !std::all_of(item.begin(), item.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        }))
      return std::nullopt;
    // The texts are compared, not the numbers: "5,5" passes, "5,05" does not.
    if (first && *first != item) return std::nullopt;
    first = item;
    at = comma + 1;
  }
  // `first` is set here, since the loop ran at least once without returning. "42" goes 0, 4, 42.
  for (char c : *first) length = length * 10 + static_cast<size_t>(c - '0');
  return length;
}

// The request's Host when it is a plain host[:port], for naming the
// WebSocket in the page's policy; empty otherwise.
std::string PlainHost(const Request& request) {
  const std::string host = request.Header("host");
  // A space or semicolon in the Host could add sources or directives to the policy it is pasted
  // into. Several Host fields arrive joined by a comma, which is not in this set either, so they
  // give the empty string.
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
  return plain ? host : "";
}

// Scripts, styles and images from the page's own origin only, its
// WebSocket as the one connection, never framed (clickjacking a pan
// button), no inline code.
std::string Policy(const Request* request) {
  std::string connect = "'self'";
  // Without a request, as when its head could not be read, the policy names 'self' alone.
  if (const std::string host = request != nullptr ? PlainHost(*request) : ""; !host.empty())
    connect += " ws://" + host + " wss://" + host;
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src " +
         connect + "; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

// If-None-Match's weak comparison: a "W/" mark does not matter.
bool EtagMatches(std::string_view list, std::string_view etag) {
  size_t at = 0;
  while (at < list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    std::string_view item = Trimmed(list.substr(at, comma - at));
    // The mark is taken off the list's items but not off `etag`, so callers pass an unmarked one.
    // W/"a" in the list then matches "a".
    if (item.rfind("W/", 0) == 0) item.remove_prefix(2);
    if (item == etag || item == "*") return true;
    at = comma + 1;
  }
  return false;
}

}  // namespace

std::string Request::Path() const {
  std::string_view path = target;
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) {
    const size_t slash = path.find('/', path.find("//") + 2);
    path = slash == std::string_view::npos ? "/" : path.substr(slash);
  }
  return std::string(path.substr(0, path.find('?')));
}

std::string Request::Header(std::string_view name, int* count) const {
  std::string value;
  int seen = 0;
  for (const auto& [key, text] : headers) {
    if (key != name) continue;
    // Two Content-Length fields of 5 become "5,5", which LengthOf then checks for agreement.
    value += (seen++ > 0 ? "," : "") + text;
  }
  if (count != nullptr) *count = seen;
  return value;
}

bool Request::KeepAlive() const {
  const std::string connection = Header("connection");
  // "close" wins when both tokens are present. Without either, 1.1 stays open and 1.0 closes.
  if (HasToken(connection, "close")) return false;
  return minor >= 1 || HasToken(connection, "keep-alive");
}

// Only the value is lowered, so `token` must be given in lower case.
bool HasToken(std::string_view value, std::string_view token) {
  size_t at = 0;
  while (at <= value.size()) {
    const size_t comma = std::min(value.find(',', at), value.size());
    if (Lower(Trimmed(value.substr(at, comma - at))) == token) return true;
    at = comma + 1;
  }
  return false;
}

HeadRead ReadHead(std::string_view head) {
  HeadRead read;
  // Each early return below carries this 400 unless it puts another error in its place first. An
  // empty head gets it too, which Client::TakeHead uses for a head that grows too long.
  read.error = Closing(400);
  size_t end = head.find("\r\n");
  if (end == std::string_view::npos) return read;
  const std::string_view line = head.substr(0, end);
  const size_t first = line.find(' ');
  // Taking the first and last space leaves extra spaces inside the target, where the check below
  // refuses them. A line with a single space has no version and is refused here.
  const size_t second = line.rfind(' ');
  if (first == std::string_view::npos || second == first) return read;
  Request request;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  bool otherMajor = false;
  const std::optional<int> minor = MinorOf(line.substr(second + 1), &otherMajor);
  if (!minor || !IsToken(request.method) || request.target.empty() ||
      request.target.find(' ') != std::string::npos)
    return read;
  if (otherMajor) {
    read.error = Closing(505);
    return read;
  }
  request.minor = *minor;
  for (size_t at = end + 2; at < head.size();) {
    end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    if (field.empty()) break;
    // A folded line or space before the colon is refused, as RFC 9112 asks
    // of a server: a proxy in front might read it otherwise.
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) return read;
    request.headers.emplace_back(Lower(field.substr(0, colon)),
                                 std::string(Trimmed(field.substr(colon + 1))));
  }
  int hosts = 0;
  request.Header("host", &hosts);
  // From 1.1 on exactly one Host is required; a 1.0 request may come without it.
  if (request.minor >= 1 && hosts != 1) return read;
  // This comes before the length, so a request with both fields gets 501 and its Content-Length is
  // not used.
  if (!request.Header("transfer-encoding").empty()) {
    read.error = Closing(501);
    return read;
  }
  int lengths = 0;
  const std::string length = request.Header("content-length", &lengths);
  // The count is tested rather than the text, so a Content-Length field with no value is refused
  // instead of passing for no body.
  if (lengths > 0) {
    const std::optional<size_t> bytes = LengthOf(length);
    if (!bytes) return read;
    // Refused from the declared length, before any body is gathered: Client::TakeBody collects as
    // many bytes as contentLength says.
    if (*bytes > kMaxBody) {
      read.error = Closing(413);
      return read;
    }
    request.contentLength = *bytes;
  }
  read.request = std::move(request);
  return read;
}

std::string_view Reason(int status) {
  for (const Status& known : kStatuses)
    if (known.code == status) return known.reason;
  return "Unknown";
}

Response Error(int status) {
  Response response;
  response.status = status;
  response.body = std::to_string(status) + " " + std::string(Reason(status)) + "\n";
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

std::string Write(const Response& response, const Request* request, bool keepOpen,
                  std::chrono::system_clock::time_point now) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(Reason(response.status)) + "\r\n";
  const auto add = [&text](std::string_view name, std::string_view value) {
    text.append(name).append(": ").append(value).append("\r\n");
  };
  // An upgrade answer carries just the handshake's own headers; after the blank line the
  // connection holds WebSocket frames, so no body may follow.
  if (response.status == 101) {
    for (const auto& [name, value] : response.headers) add(name, value);
    return text + "\r\n";
  }
  add("Date", DateText(now));
  // A 304 describes the body it stands for, without it.
  if (response.status != 304) {
    add("Content-Type", response.contentType);
    // FileAnswer fills the body for a HEAD as well, so this is the length a GET would get, though
    // the body is left out below.
    add("Content-Length", std::to_string(response.body.size()));
  }
  for (const auto& [name, value] : response.headers) add(name, value);
  add("Content-Security-Policy", Policy(request));
  add("X-Content-Type-Options", "nosniff");
  add("X-Frame-Options", "DENY");
  add("Referrer-Policy", "no-referrer");
  // A 1.0 client expects the connection to close, so keeping it open has to be said; for 1.1 only
  // closing is.
  const bool oldClient = request != nullptr && request->minor == 0;
  if (!keepOpen)
    add("Connection", "close");
  else if (oldClient)
    add("Connection", "keep-alive");
  text += "\r\n";
  const bool bodyless = response.status == 304 || (request != nullptr && request->method == "HEAD");
  if (!bodyless) text += response.body;
  return text;
}

Response FileAnswer(const Request& request, std::string_view contentType, std::string_view bytes,
                    std::string_view etag) {
  Response response;
  response.contentType = contentType;
  response.headers = {{"ETag", std::string(etag)}, {"Cache-Control", "no-cache"}};
  // The 304 returns with an empty body but keeps the ETag and Cache-Control set above.
  if (EtagMatches(request.Header("if-none-match"), etag)) {
    response.status = 304;
    return response;
  }
  response.body = bytes;
  return response;
}

std::string DateText(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // `when` must not lie before 1970: the day count indexes the tables below and may not be
  // negative.
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // For 784111777 seconds this gives day 9075 with 31777 seconds left, which is 08:49:37. 9075 % 7
  // is 3, "Sun".
  long long days = seconds / 86400;
  const long long inDay = seconds % 86400;
  const char* weekday = kDays[static_cast<size_t>(days % 7)];  // 1970-01-01 was a Thursday
  int year = 1970;
  const auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  while (days >= (leap(year) ? 366 : 365)) days -= leap(year++) ? 366 : 365;
  // Built once the year is settled, as February depends on it. Day 9075 less the 8766 days of 1970
  // to 1993 leaves 309; ten months take 304, leaving 5 in November, written as 06.
  const int lengths[12] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  size_t month = 0;
  while (days >= lengths[month]) days -= lengths[month++];
  const auto two = [](long long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return std::string(weekday) + ", " + two(days + 1) + " " + kMonths[month] + " " +
         std::to_string(year) + " " + two(inDay / 3600) + ":" + two(inDay / 60 % 60) + ":" +
         two(inDay % 60) + " GMT";
}

}  // namespace tarvex::cli::serve::http
