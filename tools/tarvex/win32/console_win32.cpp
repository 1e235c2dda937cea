#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "console.h"
#include "errors.h"

namespace tarvex::cli::platform {

std::vector<uint8_t> ReadStandardInput() {
  // Text mode would turn 0D 0A into 0A and stop at 1A.
  _setmode(_fileno(stdin), _O_BINARY);
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  if (std::ferror(stdin)) throw RunError("cannot read standard input");
  return bytes;
}

}  // namespace tarvex::cli::platform
