// SPDX-License-Identifier: Apache-2.0
// Hexadecimal text read as it comes: "EB 17 80 04 31 31 FD", "0xEB,0x17",
// "EB1780043131FD" and line breaks between them all give the same bytes.
#ifndef TARVEX_TOOLS_HEX_TEXT_H
#define TARVEX_TOOLS_HEX_TEXT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex::cli {

// Bytes are written as groups of hexadecimal digits, two digits a byte,
// each group with an optional 0x prefix; spaces, tabs, commas and line
// breaks separate groups. A group may be split across chunks.
class HexTextReader {
 public:
  // Appends the bytes that `size` more characters complete to `out`.
  // Throws RunError naming the line and column of anything else.
  void Feed(const char* text, size_t size, std::vector<uint8_t>& out);
  // The end of the text: throws RunError when a group is left with an odd
  // number of digits.
  void Finish();

 private:
  void Digit(int value, std::vector<uint8_t>& out);
  void EndGroup();
  [[noreturn]] void Fail(const char* what, char c) const;
  [[noreturn]] void FailGroup() const;

  size_t line_ = 1;
  size_t column_ = 0;  // of the character being read
  size_t groupLine_ = 0;
  size_t groupColumn_ = 0;
  size_t digits_ = 0;  // digits of the group so far, prefix excluded
  int high_ = 0;       // the first digit of a byte not yet complete
  bool prefixed_ = false;
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HEX_TEXT_H
