// SPDX-License-Identifier: Apache-2.0
// Windows: clients reach the server over TCP only.
#include <malloc.h>

#include "serve/endpoints.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {

bool HaveLocalSockets() { return false; }

Endpoint LocalEndpoint(const std::string& path) {
  throw RunError("Unix domain sockets are a Linux feature (" + path +
                 "); on Windows use tcp://HOST:PORT");
}

void PrepareLocalPath(const std::string&) {}
void RestrictLocalPath(const std::string&, const std::string&) {}
void RemoveLocalPath(const std::string&) {}
void RaiseOpenFileLimit() {}
void ReleaseFreeMemory() { _heapmin(); }

}  // namespace tarvex::cli::serve
