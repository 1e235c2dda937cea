// SPDX-License-Identifier: Apache-2.0
// TLS for --http with Debian's OpenSSL, through Asio's SSL stream: each
// connection is a pair of relays between the TLS stream and one end of a
// local socket pair, whose other end the JSON front end serves.
#include <openssl/ssl.h>

#include <array>
#include <asio/ssl.hpp>
#include <set>

#include "serve/tls_front.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {

namespace {

using Tcp = asio::ip::tcp;

// A client that connects and never finishes its handshake holds a
// descriptor no longer than this.
constexpr auto kHandshakeTime = std::chrono::seconds(10);
// The close_notify at the end waits no longer than this for the client.
constexpr auto kShutdownTime = std::chrono::seconds(2);

class TlsConnection;

class OpenSslListener : public TlsListener {
 public:
  OpenSslListener(asio::io_context& io, const std::string& certFile, const std::string& keyFile);
  uint16_t Listen(const Tcp::endpoint& at, Adopt adopt) override;
  void Stop() override;
  void Gone(const std::shared_ptr<TlsConnection>& connection) { connections_.erase(connection); }

 private:
  void Accept();

  asio::io_context& io_;
  asio::ssl::context context_;
  Tcp::acceptor acceptor_;
  Adopt adopt_;
  bool stopped_ = false;
  std::set<std::shared_ptr<TlsConnection>> connections_;
};

class TlsConnection : public std::enable_shared_from_this<TlsConnection> {
 public:
  TlsConnection(OpenSslListener* listener, Tcp::socket socket, asio::ssl::context& context)
      : listener_(listener),
        tls_(std::move(socket), context),
        local_(tls_.get_executor()),
        timer_(tls_.get_executor()) {}

  void Start(const TlsListener::Adopt& adopt) {
    asio::error_code ignored;
    const Tcp::endpoint remote = tls_.lowest_layer().remote_endpoint(ignored);
    const std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
    tls_.lowest_layer().set_option(Tcp::no_delay(true), ignored);
    timer_.expires_after(kHandshakeTime);
    timer_.async_wait([self = shared_from_this()](asio::error_code error) {
      if (!error) self->End();
    });
    tls_.async_handshake(asio::ssl::stream_base::server,
                         [this, self = shared_from_this(), adopt, peer](asio::error_code error) {
                           timer_.cancel();
                           if (error || ended_) {
                             End();
                             return;
                           }
                           Opened(adopt, peer);
                         });
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    asio::error_code ignored;
    timer_.cancel();
    local_.close(ignored);
    tls_.lowest_layer().close(ignored);
    listener_->Gone(shared_from_this());
  }

 private:
  void Opened(const TlsListener::Adopt& adopt, const std::string& peer) {
    asio::local::stream_protocol::socket served(tls_.get_executor());
    asio::error_code failure;
    asio::local::connect_pair(local_, served, failure);
    if (failure) {
      End();
      return;
    }
    // The served end as the generic socket every client of the front end is.
    Socket generic(tls_.get_executor(), asio::generic::stream_protocol(AF_UNIX, 0),
                   served.release());
    adopt(std::move(generic), peer);
    FromClient();
    FromServer();
  }

  // Decrypted bytes on to the front end and its answers back, one buffer
  // at a time each way: a side is read no faster than the other takes its
  // bytes. The client gone ends the connection; the front end gone ends
  // it with TLS's close_notify.
  void FromClient() { Relay(tls_, local_, in_, &TlsConnection::FromClient, &TlsConnection::End); }
  void FromServer() {
    Relay(local_, tls_, out_, &TlsConnection::FromServer, &TlsConnection::CloseNotify);
  }

  template <typename From, typename To>
  void Relay(From& from, To& to, std::array<char, 16 * 1024>& buffer,
             void (TlsConnection::*again)(), void (TlsConnection::*atEnd)()) {
    from.async_read_some(asio::buffer(buffer), [this, self = shared_from_this(), &to, &buffer,
                                                again, atEnd](asio::error_code error, size_t n) {
      if (ended_) return;
      if (error) {
        (this->*atEnd)();
        return;
      }
      asio::async_write(to, asio::buffer(buffer.data(), n),
                        [this, self, again](asio::error_code failed, size_t) {
                          if (failed || ended_)
                            End();
                          else
                            (this->*again)();
                        });
    });
  }

  // The front end closed the connection: the client hears it as TLS's
  // close_notify, not as a cut.
  void CloseNotify() {
    timer_.expires_after(kShutdownTime);
    timer_.async_wait([self = shared_from_this()](asio::error_code error) {
      if (!error) self->End();
    });
    tls_.async_shutdown([self = shared_from_this()](asio::error_code) { self->End(); });
  }

  OpenSslListener* listener_;
  asio::ssl::stream<Tcp::socket> tls_;
  asio::local::stream_protocol::socket local_;
  asio::steady_timer timer_;
  std::array<char, 16 * 1024> in_{};
  std::array<char, 16 * 1024> out_{};
  bool ended_ = false;
};

// OpenSSL's own words for what failed.
std::string OpenSslError(const asio::system_error& error) { return error.code().message(); }

OpenSslListener::OpenSslListener(asio::io_context& io, const std::string& certFile,
                                 const std::string& keyFile)
    : io_(io), context_(asio::ssl::context::tls_server), acceptor_(io) {
  context_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
  // TLS 1.2 and later only, as browsers still take.
  SSL_CTX_set_min_proto_version(context_.native_handle(), TLS1_2_VERSION);
  try {
    context_.use_certificate_chain_file(certFile);
  } catch (const asio::system_error& error) {
    throw RunError("--http-cert " + certFile + ": no PEM certificate chain (" +
                   OpenSslError(error) + ")");
  }
  try {
    context_.use_private_key_file(keyFile, asio::ssl::context::pem);
  } catch (const asio::system_error& error) {
    // OpenSSL checks here that the key is the certificate's.
    throw RunError("--http-key " + keyFile + ": not a PEM private key of --http-cert " + certFile +
                   " (" + OpenSslError(error) + ")");
  }
  if (SSL_CTX_check_private_key(context_.native_handle()) != 1)
    throw RunError("--http-key " + keyFile + " is not the key of --http-cert " + certFile);
}

uint16_t OpenSslListener::Listen(const Tcp::endpoint& at, Adopt adopt) {
  adopt_ = std::move(adopt);
  asio::error_code failure;
  acceptor_.open(at.protocol(), failure);
  if (!failure) acceptor_.set_option(Tcp::acceptor::reuse_address(true), failure);
  if (!failure) acceptor_.bind(at, failure);
  if (!failure) acceptor_.listen(asio::socket_base::max_listen_connections, failure);
  if (failure)
    throw RunError("cannot listen on " + at.address().to_string() + ":" +
                   std::to_string(at.port()) + ": " + failure.message());
  const uint16_t port = acceptor_.local_endpoint(failure).port();
  Accept();
  return port;
}

void OpenSslListener::Accept() {
  acceptor_.async_accept([this](asio::error_code error, Tcp::socket socket) {
    if (stopped_ || error == asio::error::operation_aborted) return;
    if (!error) {
      auto connection = std::make_shared<TlsConnection>(this, std::move(socket), context_);
      connections_.insert(connection);
      connection->Start(adopt_);
      Accept();
      return;
    }
    // Out of descriptors, most likely: try again shortly rather than spin.
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
    timer->async_wait([this, timer](asio::error_code) {
      if (!stopped_) Accept();
    });
  });
}

void OpenSslListener::Stop() {
  stopped_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  // End() takes each out of the set.
  const std::set<std::shared_ptr<TlsConnection>> all = connections_;
  for (const auto& connection : all) connection->End();
}

}  // namespace

std::unique_ptr<TlsListener> MakeTlsListener(asio::io_context& io, const std::string& certFile,
                                             const std::string& keyFile) {
  return std::make_unique<OpenSslListener>(io, certFile, keyFile);
}

bool HaveTls() { return true; }

}  // namespace tarvex::cli::serve
