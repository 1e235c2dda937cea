// SPDX-License-Identifier: Apache-2.0
// The system's random generator, for the panel's session ids.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "serve/panel_login.h"
#include "wire/errors.h"

namespace tarvex::cli::serve::login {

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw RunError(std::string("no random bytes from the system: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  return bytes;
}

}  // namespace tarvex::cli::serve::login
