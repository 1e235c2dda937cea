// SPDX-License-Identifier: Apache-2.0
// HTTP/1.1 (RFC 9110, RFC 9112) as `--http` speaks it, in pure functions
// over text: a request's head read, an answer written with the headers
// every answer of the panel carries. Nothing here touches a socket.
#ifndef TARVEX_TOOLS_SERVE_HTTP_H
#define TARVEX_TOOLS_SERVE_HTTP_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::cli::serve::http {

// A request's head is read up to this many bytes, its body up to this many.
constexpr size_t kMaxHead = 8 * 1024;
constexpr size_t kMaxBody = 16 * 1024;

struct Request {
  std::string method;
  std::string target;
  int minor = 1;                                             // HTTP/1.minor
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  size_t contentLength = 0;
  std::string body;

  // The target's path: without its query, and without the scheme and
  // authority of an absolute form.
  std::string Path() const;
  // Every value of a header, joined as one comma-separated list; `count`
  // gets how many fields there were.
  std::string Header(std::string_view name, int* count = nullptr) const;
  // Whether the connection stays open after the answer, as the version
  // and Connection say.
  bool KeepAlive() const;
};

// A field's text in ASCII lower case, and without the blanks (space, tab)
// around it.
std::string Lower(std::string_view text);
std::string_view Trimmed(std::string_view text);

// Whether a comma-separated header value holds `token`, in any case.
bool HasToken(std::string_view value, std::string_view token);

struct Response {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the usual ones
  std::string body;
  bool close = false;     // the connection ends once this is sent
  bool upgraded = false;  // 101: WebSocket frames follow
  // Sent this much later, the connection read no further meanwhile (a
  // refused login is slowed so).
  std::chrono::milliseconds delay{0};
};

struct HeadRead {
  std::optional<Request> request;  // none: `error` is the answer
  Response error;
};
// Reads a head through its blank line. A malformed one, or one this
// server does not take (a body sent in chunks, too large a body, a
// version other than 1.x), gets its error answer, which closes.
HeadRead ReadHead(std::string_view head);

// A plain-text answer with the status's own words as its body.
Response Error(int status);
// The reason phrase of a status this server answers.
std::string_view Reason(int status);

// The answer written whole: status line, the headers every answer carries
// (Date, Content-Type, Content-Length, the security headers, Connection
// when it differs from the version's default) and the body, left out for a
// HEAD. `keepOpen`: the connection stays open after it.
std::string Write(const Response& response, const Request* request, bool keepOpen,
                  std::chrono::system_clock::time_point now);

// A GET or HEAD of built-in bytes: 200, or 304 when If-None-Match holds
// the ETag; either may be cached if revalidated first.
Response FileAnswer(const Request& request, std::string_view contentType, std::string_view bytes,
                    std::string_view etag);

// The Date header's form (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string DateText(std::chrono::system_clock::time_point when);

}  // namespace tarvex::cli::serve::http

#endif  // TARVEX_TOOLS_SERVE_HTTP_H
