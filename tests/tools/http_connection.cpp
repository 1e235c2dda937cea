// SPDX-License-Identifier: Apache-2.0
#include "http_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

namespace tarvex::testing {

// Opens one loopback TCP connection, with TLS on top if asked, and exchanges raw bytes over it.
// Fill alone takes bytes off the connection and appends them to buffer_; Read and ReadBytes cut
// their results from its front, so bytes beyond one answer wait for the next call. A reading call
// turns its time-out into one deadline shared by its Fill calls.
HttpConnection::HttpConnection(int port) { Connect(port); }

HttpConnection::HttpConnection(int port, const std::string& caFile, const std::string& host) {
  Connect(port);
  if (fd_ < 0) return;
  context_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  // SSL_new copies the verify mode from the context, so the mode is set before it.
  tls_ = SSL_new(context_);
  if (SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1 ||
      X509_VERIFY_PARAM_set1_host(SSL_get0_param(tls_), host.c_str(), 0) != 1 ||
      SSL_set_fd(tls_, fd_) != 1 || SSL_connect(tls_) != 1) {
    ::close(fd_);
    // Makes connected() false and keeps the destructor from closing the descriptor twice; tls_ and
    // context_ stay for it to free.
    fd_ = -1;
  }
}

void HttpConnection::Connect(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

HttpConnection::~HttpConnection() {
  if (tls_ != nullptr) SSL_free(tls_);
  if (context_ != nullptr) SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::Write(const std::string& bytes) {
  if (tls_ != nullptr) {
    ASSERT_EQ(SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    return;
  }
  // With MSG_NOSIGNAL a closed peer fails the assertion instead of killing the test with SIGPIPE.
  ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

std::string HttpConnection::ReadBytes(size_t count, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (buffer_.size() < count && Fill(until)) {
  }
  const std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, bytes.size());
  return bytes;
}

Answer HttpConnection::Read(bool bodyless, int timeoutMs) {
  Answer answer;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill(until)) return answer;
  std::istringstream head(buffer_.substr(0, end));
  buffer_.erase(0, end + 4);
  std::string version;
  head >> version >> answer.status;
  std::string line;
  // Drops the rest of the status line, so the loop starts at the first header.
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For "Content-Length: 12" the colon is at 14 and the value starts at 16.
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  // Without a Content-Length the body stays empty and later bytes remain in buffer_, where
  // ReadBytes finds them.
  const size_t length = bodyless || answer.status == 304 || !answer.headers.count("content-length")
                            ? 0
                            : std::stoul(answer.headers["content-length"]);
  while (buffer_.size() < length)
    if (!Fill(until)) return answer;
  answer.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return answer;
}

bool HttpConnection::ClosedByServer(int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Fill(until)) {
  }
  // Fill also returns false at the deadline; eof_ tells a close from a time-out.
  return eof_ && buffer_.empty();
}

bool HttpConnection::Fill(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd ready{fd_, POLLIN, 0};
  // Bytes TLS has decrypted already are not on the socket any more.
  const bool pending = tls_ != nullptr && SSL_pending(tls_) > 0;
  // A negative time-out would make poll wait forever, so a passed deadline returns first.
  if (fd_ < 0 || left.count() <= 0 ||
      (!pending && ::poll(&ready, 1, static_cast<int>(left.count())) <= 0))
    return false;
  char chunk[4096];
  const ssize_t n =
      tls_ != nullptr ? SSL_read(tls_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
  // A receive error, such as a reset, counts as the end just as 0 does.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

}  // namespace tarvex::testing
