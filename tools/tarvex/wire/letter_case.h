// SPDX-License-Identifier: Apache-2.0
// Names matched in any letter case: the tool's words, a --port's scheme, an
// HTTP header's name.
#ifndef TARVEX_TOOLS_WIRE_LETTER_CASE_H
#define TARVEX_TOOLS_WIRE_LETTER_CASE_H

#include <cctype>
#include <string>

namespace tarvex::cli {

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_LETTER_CASE_H
