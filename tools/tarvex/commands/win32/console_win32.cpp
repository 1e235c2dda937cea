// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "commands/console.h"
#include "windows_lean.h"
#include "wire/errors.h"

namespace tarvex::cli::platform {

size_t ReadStandardInputSome(uint8_t* buffer, size_t capacity) {
  // Text mode would turn 0D 0A into 0A and stop at 1A.
  static const int binary = _setmode(_fileno(stdin), _O_BINARY);
  (void)binary;
  const unsigned chunk = capacity > 0x10000 ? 0x10000u : static_cast<unsigned>(capacity);
  const int n = _read(_fileno(stdin), buffer, chunk);
  if (n < 0) throw RunError("cannot read standard input");
  return static_cast<size_t>(n);
}

// _isatty is true for any character device, NUL among them: ask for a
// console instead.
bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

const char* EndOfInputKeys() { return "Ctrl-Z then Enter"; }

}  // namespace tarvex::cli::platform
