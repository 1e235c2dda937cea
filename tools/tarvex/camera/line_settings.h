// SPDX-License-Identifier: Apache-2.0
// A line's settings as a pseudo-terminal shows them, for whoever checks
// them against the module's line parameters (the simulated head).
#ifndef TARVEX_TOOLS_CAMERA_LINE_SETTINGS_H
#define TARVEX_TOOLS_CAMERA_LINE_SETTINGS_H

#include <cstdint>
#include <string>

namespace tarvex::cli::camera {

// The line settings as the host left them (read from a pseudo-terminal,
// whose two ends share one set of settings).
struct LineSettings {
  uint32_t baudRate = 0;  // 0 when the line has no speed of its own
  int dataBits = 8;
  char parity = 'N';  // 'N', 'E', 'O'
  int stopBits = 1;
  bool outputProcessing = false;     // OPOST
  bool newlineToCrLf = false;        // ONLCR: 0A goes out as 0D 0A
  std::string otherTranslations;     // "0D to 0A, tabs to spaces", empty when none
  bool softwareFlowControl = false;  // IXON / IXOFF
};

}  // namespace tarvex::cli::camera

#endif  // TARVEX_TOOLS_CAMERA_LINE_SETTINGS_H
