// SPDX-License-Identifier: Apache-2.0
#include "serve/endpoints.h"

#include "wire/command_words.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {

asio::ip::tcp::endpoint ParseTcpAddress(const std::string& text) {
  std::string host = "127.0.0.1";
  std::string port = text;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  const auto number = static_cast<unsigned short>(ParseNumber("port of " + text, port, 0, 65535));
  asio::error_code failure;
  const asio::ip::address address = asio::ip::make_address(host, failure);
  if (failure) throw UsageError("'" + text + "': give an IP address and port, e.g. 127.0.0.1:4750");
  return asio::ip::tcp::endpoint(address, number);
}

}  // namespace tarvex::cli::serve
