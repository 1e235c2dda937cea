// SPDX-License-Identifier: Apache-2.0
// TLS in front of --http (--http-cert, --http-key): each connection's
// handshake, then its bytes decrypted to and from a local socket that the
// JSON front end serves as it serves a plain connection. The Linux build
// has it (OpenSSL); the others refuse the options. On the server's thread.
#ifndef TARVEX_TOOLS_SERVE_TLS_FRONT_H
#define TARVEX_TOOLS_SERVE_TLS_FRONT_H

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serve/endpoints.h"

namespace tarvex::cli::serve {

class TlsListener {
 public:
  // A connection whose handshake is done: its decrypted side, and the
  // client's address and port as "ADDRESS:PORT".
  using Adopt = std::function<void(Socket decrypted, std::string peer)>;
  virtual ~TlsListener() = default;
  // Listens on `at`; the port taken. Throws RunError.
  virtual uint16_t Listen(const asio::ip::tcp::endpoint& at, Adopt adopt) = 0;
  // Stops listening and ends every connection.
  virtual void Stop() = 0;
};

// Reads the certificate chain and its private key (PEM files), and checks
// that they belong together. Throws RunError.
std::unique_ptr<TlsListener> MakeTlsListener(asio::io_context& io, const std::string& certFile,
                                             const std::string& keyFile);
// Whether this build speaks TLS on --http.
bool HaveTls();

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_TLS_FRONT_H
