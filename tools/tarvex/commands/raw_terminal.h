// SPDX-License-Identifier: Apache-2.0
// The terminal as jog mode needs it: each key as it is pressed, not echoed
// and not waiting for Enter, and Ctrl-C as a key, so that the tool stops
// the camera itself before it ends. The previous settings come back when
// this goes.
#ifndef TARVEX_TOOLS_COMMANDS_RAW_TERMINAL_H
#define TARVEX_TOOLS_COMMANDS_RAW_TERMINAL_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvex::cli::platform {

class RawTerminal {
 public:
  // Throws RunError when standard input is not a terminal.
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Waits up to timeoutMs for keys and reads what has come, as the bytes a
  // terminal sends (arrows as escape sequences). 0 on time-out; negative
  // once the terminal has gone (end of input, hang-up).
  long Read(uint8_t* bytes, size_t size, int timeoutMs);

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_COMMANDS_RAW_TERMINAL_H
