// SPDX-License-Identifier: Apache-2.0
// The far end of a line for the simulated camera head: a pseudo-terminal
// pair whose slave a host opens as its serial line, and a look at the line
// settings the host gave it. Linux only; on Windows Open() explains that.
#ifndef TARVEX_TOOLS_CAMERA_PSEUDO_TERMINAL_H
#define TARVEX_TOOLS_CAMERA_PSEUDO_TERMINAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/line_settings.h"
#include "tarvex/tarvex.h"

namespace tarvex::cli::platform {

class PseudoTerminal {
 public:
  // Makes a pair and sets it as the module's `line` asks (raw, no flow
  // control), so that a host which restores what it found leaves a good
  // line behind. The head keeps a descriptor of the host's end as well:
  // the line stays readable while no host holds it. Throws RunError, and
  // UsageError where there are no pseudo-terminals.
  static std::unique_ptr<PseudoTerminal> Open(const ComParam& line);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The path a host opens, e.g. /dev/pts/4.
  const std::string& hostPath() const { return hostPath_; }
  // Waits up to timeoutMs for bytes from the host and reads them: 0 on
  // time-out. Throws RunError.
  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs);
  // The settings the host's end has now. Throws RunError.
  camera::LineSettings HostSettings() const;

 private:
  struct Handle;
  PseudoTerminal(std::string hostPath, std::unique_ptr<Handle> handle);
  std::string hostPath_;
  std::unique_ptr<Handle> handle_;
};

// True when standard output is a terminal that takes cursor movements.
bool StandardOutputIsTerminal();
// The terminal's width in columns; 0 when standard output is none or the
// system does not say. The first call starts watching for resizes.
int StandardOutputColumns();
// Whether the terminal was resized since the last call (SIGWINCH on Linux;
// the console's width looked at again on Windows).
bool StandardOutputResized();

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_CAMERA_PSEUDO_TERMINAL_H
