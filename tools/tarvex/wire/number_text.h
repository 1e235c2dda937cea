// SPDX-License-Identifier: Apache-2.0
// A number the user typed: the whole text, or nothing.
#ifndef TARVEX_TOOL_WIRE_NUMBER_TEXT_H
#define TARVEX_TOOL_WIRE_NUMBER_TEXT_H

#include <exception>
#include <string>

namespace tarvex::cli {

// True, with *value set, when all of `text` reads as one number (std::stod's
// forms); false for empty text, trailing characters or a value out of range.
inline bool ReadWholeNumber(const std::string& text, double* value) {
  size_t used = 0;
  try {
    *value = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

}  // namespace tarvex::cli

#endif  // TARVEX_TOOL_WIRE_NUMBER_TEXT_H
