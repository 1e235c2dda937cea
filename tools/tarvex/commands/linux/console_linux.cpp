// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "commands/console.h"
#include "wire/errors.h"

namespace tarvex::cli::platform {

size_t ReadStandardInputSome(uint8_t* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR)
      throw RunError(std::string("cannot read standard input: ") + std::strerror(errno));
  }
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

const char* EndOfInputKeys() { return "Ctrl-D at the start of a line"; }

}  // namespace tarvex::cli::platform
