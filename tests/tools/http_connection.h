// SPDX-License-Identifier: Apache-2.0
// A test's HTTP client of `tarvex serve --http`: one TCP connection on
// loopback, written and read as raw HTTP/1.1. POSIX only.
#ifndef TARVEX_TESTS_TOOLS_HTTP_CONNECTION_H
#define TARVEX_TESTS_TOOLS_HTTP_CONNECTION_H

#include <chrono>
#include <map>
#include <string>

namespace tarvex::testing {

struct Answer {
  int status = 0;                              // 0: none came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Write(const std::string& bytes);
  // The next answer; `bodyless` for the answer to a HEAD.
  Answer Read(bool bodyless = false, int timeoutMs = 5000);
  // Whether the server closed the connection (with nothing more sent).
  bool ClosedByServer(int timeoutMs = 5000);

 private:
  using Clock = std::chrono::steady_clock;
  bool Fill(Clock::time_point until);

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_HTTP_CONNECTION_H
