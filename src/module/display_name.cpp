// SPDX-License-Identifier: Apache-2.0
#include "module/display_name.h"

#include <cstring>

namespace tarvex {

const char* DisplayNameText(DisplayLanguage language) noexcept {
  switch (language) {
    case DisplayLanguage::kSimplifiedChinese:
      return "Tarvex\u534f\u8bae(9600bps)";
    case DisplayLanguage::kTraditionalChinese:
      return "Tarvex\u5354\u8b70(9600bps)";
    case DisplayLanguage::kEnglish:
      break;
  }
  return "Tarvex protocol(9600bps)";
}

int CopyTruncatedUtf8(const char* text, char* buffer, int size) noexcept {
  if (size < 1) return 0;
  int length = static_cast<int>(std::strlen(text));
  if (length > size - 1) {
    length = size - 1;
    // Back off over continuation bytes so the cut lands on a lead byte.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text, static_cast<size_t>(length));
  buffer[length] = '\0';
  return length;
}

}  // namespace tarvex
