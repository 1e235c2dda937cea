// SPDX-License-Identifier: Apache-2.0
// The system's text for a Windows error code, for the tool's messages.
#ifndef TARVEX_TOOLS_WIN32_SYSTEM_MESSAGE_H
#define TARVEX_TOOLS_WIN32_SYSTEM_MESSAGE_H

#include <string>

#include "windows_lean.h"

namespace tarvex::cli::platform {

// The system's message for an error code, without the trailing line break.
inline std::string SystemMessage(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_WIN32_SYSTEM_MESSAGE_H
