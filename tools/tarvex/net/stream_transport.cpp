// SPDX-License-Identifier: Apache-2.0
// The stream backend: one generic stream socket, whatever endpoint it was
// connected to.
#include <chrono>

#include "net/tcp_acks.h"
#include "net/transport.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

using Socket = asio::generic::stream_protocol::socket;

// About what a serial driver holds: a server that takes nothing fills it
// within seconds, and the write time-out speaks up.
constexpr int kSendBuffer = 4096;

class StreamTransport : public Transport {
 public:
  explicit StreamTransport(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {
    std::error_code ignored;
    // Frames are small writes: each goes at once, not after the last one's
    // acknowledgement.
    socket_->set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_->set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    platform::AckAtOnce(*socket_);
  }

  void StartRead(asio::mutable_buffer buffer, Handler done) override {
    socket_->async_read_some(buffer, std::move(done));
  }
  void StartWrite(asio::const_buffer piece, Handler done) override {
    asio::async_write(*socket_, piece, std::move(done));
  }
  // A server's answers are small writes that its Nagle's algorithm holds
  // until the last one is acknowledged.
  void AfterRead() override { platform::AckAtOnce(*socket_); }
  long Unacknowledged() override { return platform::UnacknowledgedBytes(*socket_); }
  void Close() override {
    std::error_code ignored;
    socket_->shutdown(Socket::shutdown_both, ignored);
    socket_->close(ignored);
  }

 private:
  std::unique_ptr<Socket> socket_;
};

}  // namespace

std::unique_ptr<Transport> ConnectStream(
    asio::io_context& context, const std::vector<asio::generic::stream_protocol::endpoint>& to,
    int leftMs, int connectTimeoutMs, const std::string& cannot) {
  auto socket = std::make_unique<Socket>(context);
  std::error_code failure;
  bool done = false;
  asio::async_connect(*socket, to, [&](const std::error_code& e, const auto&) {
    failure = e;
    done = true;
  });
  context.run_for(std::chrono::milliseconds(leftMs));
  if (!done) {
    socket->close(failure);
    context.restart();
    context.run();  // the handler, cancelled
    throw RunError(cannot + "no answer within " + SecondsText(connectTimeoutMs) +
                   " (--connect-timeout): is the server on and the address right?");
  }
  context.restart();
  if (failure == asio::error::connection_refused)
    throw RunError(cannot + "nothing listens there (connection refused)");
  if (failure) throw RunError(cannot + failure.message());
  return std::make_unique<StreamTransport>(std::move(socket));
}

}  // namespace tarvex::cli
