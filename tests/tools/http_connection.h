// SPDX-License-Identifier: Apache-2.0
// A test's HTTP client of `tarvex serve --http`: one TCP connection on
// loopback, written and read as raw HTTP/1.1. POSIX only.
#ifndef TARVEX_TESTS_TOOLS_HTTP_CONNECTION_H
#define TARVEX_TESTS_TOOLS_HTTP_CONNECTION_H

#include <chrono>
#include <map>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace tarvex::testing {

struct Answer {
  int status = 0;                              // 0: none came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpConnection {
 public:
  explicit HttpConnection(int port);
  // Over TLS, the server's certificate checked against `caFile` for the
  // name `host`; not connected() when the handshake fails.
  HttpConnection(int port, const std::string& caFile, const std::string& host);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Write(const std::string& bytes);
  // The next answer; `bodyless` for the answer to a HEAD.
  Answer Read(bool bodyless = false, int timeoutMs = 5000);
  // Whether the server closed the connection (with nothing more sent).
  bool ClosedByServer(int timeoutMs = 5000);
  // The next `count` bytes as they come (a WebSocket's frames); fewer on
  // time-out.
  std::string ReadBytes(size_t count, int timeoutMs = 5000);

 private:
  using Clock = std::chrono::steady_clock;
  bool Fill(Clock::time_point until);
  void Connect(int port);

  int fd_ = -1;
  ssl_st* tls_ = nullptr;  // OpenSSL's SSL, when over TLS
  ssl_ctx_st* context_ = nullptr;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_HTTP_CONNECTION_H
