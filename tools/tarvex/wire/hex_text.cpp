// SPDX-License-Identifier: Apache-2.0
#include "wire/hex_text.h"

#include <cstdio>
#include <string>

#include "wire/errors.h"

namespace tarvex::cli {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

// A character as the user can read it, even a control or non-ASCII one.
std::string Shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", u);
  return text;
}

}  // namespace

void HexTextReader::Feed(const char* text, size_t size, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    ++column_;
    if (IsSeparator(c)) {
      EndGroup();
      if (c == '\n') {
        ++line_;
        column_ = 0;
      }
      continue;
    }
    const int value = HexValue(c);
    if (value >= 0) {
      Digit(value, out);
      continue;
    }
    // "0x": the lone 0 read so far was the prefix, not a digit.
    if ((c == 'x' || c == 'X') && digits_ == 1 && high_ == 0 && !prefixed_) {
      digits_ = 0;
      prefixed_ = true;
      continue;
    }
    Fail("is not a hexadecimal digit", c);
  }
}

void HexTextReader::Finish() { EndGroup(); }

void HexTextReader::Digit(int value, std::vector<uint8_t>& out) {
  if (digits_ == 0 && !prefixed_) {
    groupLine_ = line_;
    groupColumn_ = column_;
  }
  if (digits_ % 2 == 0) {
    high_ = value;
  } else {
    out.push_back(static_cast<uint8_t>(high_ << 4 | value));
  }
  ++digits_;
}

void HexTextReader::EndGroup() {
  if (digits_ % 2 != 0 || (prefixed_ && digits_ == 0)) FailGroup();
  digits_ = 0;
  prefixed_ = false;
}

void HexTextReader::Fail(const char* what, char c) const {
  throw RunError("line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " +
                 Shown(c) + " " + what);
}

void HexTextReader::FailGroup() const {
  throw RunError(
      "line " + std::to_string(groupLine_) + ", column " + std::to_string(groupColumn_) + ": " +
      (digits_ == 0
           ? std::string("0x with no digits after it")
           : std::to_string(digits_) + " hexadecimal digits in a group: write each byte as two"));
}

}  // namespace tarvex::cli
