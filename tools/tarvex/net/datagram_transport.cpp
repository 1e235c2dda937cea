// SPDX-License-Identifier: Apache-2.0
// The datagram backend: a UDP socket, one datagram a write.
#include "net/transport.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

using udp = asio::ip::udp;

class DatagramTransport : public Transport {
 public:
  DatagramTransport(asio::io_context& context, bool bound) : socket_(context), bound_(bound) {}
  udp::socket& socket() { return socket_; }

  // A bound socket takes datagrams from anyone; a connected one only from
  // its peer.
  void StartRead(asio::mutable_buffer buffer, Handler done) override {
    if (bound_) {
      socket_.async_receive_from(buffer, sender_, std::move(done));
    } else {
      socket_.async_receive(buffer, std::move(done));
    }
  }
  void StartWrite(asio::const_buffer piece, Handler done) override {
    socket_.async_send(piece, std::move(done));
  }
  void Close() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  udp::socket socket_;
  udp::endpoint sender_;
  bool bound_;
};

}  // namespace

std::unique_ptr<Transport> OpenDatagram(asio::io_context& context, const udp::endpoint& at,
                                        bool bind, const std::string& cannot) {
  auto transport = std::make_unique<DatagramTransport>(context, bind);
  udp::socket& socket = transport->socket();
  std::error_code failure;
  socket.open(at.protocol(), failure);
  if (!failure && bind) {
    socket.set_option(udp::socket::reuse_address(true), failure);
    socket.bind(at, failure);
  } else if (!failure) {
    socket.connect(at, failure);
  }
  if (failure) throw RunError(cannot + failure.message());
  return transport;
}

}  // namespace tarvex::cli
