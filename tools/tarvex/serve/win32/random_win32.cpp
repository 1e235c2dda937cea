// SPDX-License-Identifier: Apache-2.0
// No panel login in the Windows build: --http is refused there.
#include "serve/panel_login.h"
#include "wire/errors.h"

namespace tarvex::cli::serve::login {

std::string RandomBytes(size_t) {
  throw RunError("the panel's login is served by the Linux build only");
}

}  // namespace tarvex::cli::serve::login
