// SPDX-License-Identifier: Apache-2.0
// newlocale and nl_langinfo_l for the set's name, iconv for the bytes.
#include "platform/linux/locale_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstring>

namespace tarvex::platform::posix {
namespace {

// Display names are a few dozen bytes; no character set needs more than
// this for them.
constexpr size_t kConvertedCapacity = 256;

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT: iconv's own failure value
constexpr size_t kIconvFailed = static_cast<size_t>(-1);

// Converts `length` bytes of UTF-8 from the initial shift state, shift back
// included. The output length, or -1 when a character is missing from the
// set (or could only be approximated) or the output does not fit.
int Convert(iconv_t converter, const char* text, size_t length, char* out, size_t capacity) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text);  // iconv's signature; it does not write the input
  size_t inLeft = length;
  char* next = out;
  size_t outLeft = capacity;
  const size_t inexact = iconv(converter, &in, &inLeft, &next, &outLeft);
  if (inexact != 0 || iconv(converter, nullptr, nullptr, &next, &outLeft) == kIconvFailed) {
    return -1;
  }
  return static_cast<int>(capacity - outLeft);
}

bool StartsCharacter(const char* text, size_t at) {
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The whole text first, so that a character missing anywhere means no
// conversion at all; then ever shorter runs of whole characters until one
// fits.
int ConvertFitting(iconv_t converter, const char* text, char* out, int size) {
  size_t cut = std::strlen(text);
  int length = Convert(converter, text, cut, out, kConvertedCapacity);
  while (length > size - 1) {
    do {
      --cut;
    } while (cut > 0 && !StartsCharacter(text, cut));
    length = Convert(converter, text, cut, out, kConvertedCapacity);
  }
  return length;
}

}  // namespace

bool EnvironmentCharset(char* name, size_t size) noexcept {
  // newlocale with "" reads the environment as setlocale would, without
  // touching the process's locale.
  locale_t ctype = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (ctype == static_cast<locale_t>(nullptr)) return false;
  const char* charset = nl_langinfo_l(CODESET, ctype);
  const size_t length = charset == nullptr ? 0 : std::strlen(charset);
  const bool fits = length > 0 && length < size;
  if (fits) std::memcpy(name, charset, length + 1);
  freelocale(ctype);
  return fits;
}

bool IsUtf8(const char* charset) noexcept {
  return strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0;
}

int CopyInCharset(const char* text, const char* charset, char* buffer, int size) noexcept {
  if (size < 1) return 0;
  iconv_t converter = iconv_open(charset, "UTF-8");
  if (converter == kNoConverter) return -1;
  char converted[kConvertedCapacity];
  const int length = ConvertFitting(converter, text, converted, size);
  iconv_close(converter);
  if (length < 0) return -1;
  std::memcpy(buffer, converted, static_cast<size_t>(length));
  buffer[length] = '\0';
  return length;
}

}  // namespace tarvex::platform::posix
