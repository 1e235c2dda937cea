// SPDX-License-Identifier: Apache-2.0
// The JSON-lines front end of `tarvex serve` (docs/serve.md): clients on a
// Unix domain socket and on TCP, one request and one answer a line, and
// the server's events for those that subscribe. Its operations are a
// table (name, keys, handler) carried out through ServerAccess on the
// server's own thread.
#ifndef TARVEX_TOOLS_SERVE_JSON_FRONT_H
#define TARVEX_TOOLS_SERVE_JSON_FRONT_H

#include <memory>

#include "host/host_module.h"
#include "serve/server.h"

namespace tarvex::cli::serve {

// Listens where `options` says (socketPath, listen, token) once started;
// the server starts it before its other front ends and stops it last, so
// that its clients hear of every camera's stop at shutdown.
std::shared_ptr<FrontEnd> MakeJsonFrontEnd(const ServerOptions& options, const HostModule& module);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_JSON_FRONT_H
