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

size_t ReadStandardInputSome(uint8_t* buffer, size_t capacity) {
  // Text mode would turn 0D 0A into 0A and stop at 1A.
  static const int binary = _setmode(_fileno(stdin), _O_BINARY);
  (void)binary;
  const unsigned chunk = capacity > 0x10000 ? 0x10000u : static_cast<unsigned>(capacity);
  const int n = _read(_fileno(stdin), buffer, chunk);
  if (n < 0) throw RunError("cannot read standard input");
  return static_cast<size_t>(n);
}

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

const char* EndOfInputKeys() { return "Ctrl-Z then Enter"; }

}  // namespace tarvex::cli::platform
