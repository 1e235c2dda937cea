// SPDX-License-Identifier: Apache-2.0
#include "wire/printable.h"

#include <cstdio>

namespace tarvex::cli {

std::string Escaped(const std::string& text, bool backslash) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && backslash) {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Printable(const std::string& text) { return Escaped(text, true); }

std::string Quoted(const std::string& text) { return "'" + Printable(text) + "'"; }

}  // namespace tarvex::cli
