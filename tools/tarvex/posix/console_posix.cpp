#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console.h"
#include "errors.h"

namespace tarvex::cli::platform {

std::vector<uint8_t> ReadStandardInput() {
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throw RunError(std::string("cannot read standard input: ") + std::strerror(errno));
    }
  }
}

}  // namespace tarvex::cli::platform
