// SPDX-License-Identifier: Apache-2.0
// No TLS in the Windows build: --http itself is the Linux build's.
#include "serve/tls_front.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {

std::unique_ptr<TlsListener> MakeTlsListener(asio::io_context&, const std::string&,
                                             const std::string&) {
  throw UsageError("--http-cert is served by the Linux build only");
}

bool HaveTls() { return false; }

}  // namespace tarvex::cli::serve
