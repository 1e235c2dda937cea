// SPDX-License-Identifier: Apache-2.0
// A client's end of `tarvex serve`: one connection (a Unix socket path or
// tcp://HOST:PORT), requests answered in order, events handed to a
// callback as they come. Used by the subcommands given --server.
#ifndef TARVEX_TOOLS_SERVE_SERVER_LINK_H
#define TARVEX_TOOLS_SERVE_SERVER_LINK_H

#include <asio.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "serve/endpoints.h"

namespace tarvex::cli::serve {

class ServerLink {
 public:
  // Connects; throws RunError naming the server. `token` goes with every
  // request when not empty.
  ServerLink(const std::string& where, std::string token);
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Sends the request and waits for its answer; events that come first go
  // to the handler. Throws RunError with the server's message for an error
  // record, a time-out or a closed connection.
  nlohmann::json Call(nlohmann::json request, int timeoutMs = 10000);
  // Hands events to the handler for up to `ms`; false once the server has
  // closed the connection.
  bool Pump(int ms);
  void OnEvent(std::function<void(const nlohmann::json&)> handler) {
    handler_ = std::move(handler);
  }

 private:
  // One line, or false on time-out; throws RunError when the server went.
  bool ReadLine(std::string* line, int timeoutMs);
  asio::io_context io_;
  Socket socket_;
  std::string where_;
  std::string token_;
  std::string buffer_;
  long long nextId_ = 1;
  std::function<void(const nlohmann::json&)> handler_;
};

// Reads a token file: its text without trailing blanks. Throws RunError.
std::string ReadTokenFile(const std::string& path);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_SERVER_LINK_H
