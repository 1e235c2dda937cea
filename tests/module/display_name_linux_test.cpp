// SPDX-License-Identifier: Apache-2.0
// The display names in other character sets, under the string loader's size
// rule: whole characters only, whatever the set's byte lengths and shifts.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "module/display_name.h"
#include "platform/linux/locale_charset.h"

namespace tarvex::platform::posix {
namespace {

const char* const kSimplified = DisplayNameText(DisplayLanguage::kSimplifiedChinese);
const char* const kTraditional = DisplayNameText(DisplayLanguage::kTraditionalChinese);

// What a host gets back when it reads `bytes` in `charset`, as UTF-8.
std::string BackToUtf8(const std::string& bytes, const char* charset) {
  iconv_t converter = iconv_open("UTF-8", charset);
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));  // NOLINT: iconv's failure value
  char out[512];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* next = out;
  size_t outLeft = sizeof out;
  EXPECT_EQ(iconv(converter, &in, &inLeft, &next, &outLeft), 0u) << "not whole characters";
  iconv_close(converter);
  return std::string(out, next);
}

struct ConvertCase {
  const char* text;
  const char* charset;
  int size;
  int want;  // the result's length, -1 for no conversion
  const char* bytes;
};

TEST(CopyInCharset, ConvertsOrRefusesTheWholeText) {
  const ConvertCase cases[] = {
      {kSimplified, "GB18030", 128, 19, "Tarvex\xD0\xAD\xD2\xE9(9600bps)"},
      {kSimplified, "GB18030", 9, 8, "Tarvex\xD0\xAD"},
      {kSimplified, "GB18030", 8, 6, "Tarvex"},
      {kSimplified, "GB18030", 1, 0, ""},
      {kTraditional, "BIG5", 128, 19, "Tarvex\xA8\xF3\xC4\xB3(9600bps)"},
      {kTraditional, "GB18030", 11, 10, "Tarvex\x85\x66\xD7\x68"},
      {"Tarvex protocol(9600bps)", "ISO-8859-1", 128, 24, "Tarvex protocol(9600bps)"},
      {kTraditional, "ISO-8859-1", 128, -1, nullptr},
      {kSimplified, "BIG5", 128, -1, nullptr},
      // Refused even where the cut would leave only ASCII.
      {kSimplified, "ANSI_X3.4-1968", 7, -1, nullptr},
      {kSimplified, "NO-SUCH-SET", 128, -1, nullptr},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " size " + std::to_string(c.size));
    char buffer[129];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CopyInCharset(c.text, c.charset, buffer, c.size), c.want);
    if (c.want < 0) {
      EXPECT_EQ(buffer[0], 'x') << "nothing written";
    } else {
      EXPECT_EQ(std::string(buffer), c.bytes);
    }
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
  }
}

// Every buffer size, in sets of one, two and four bytes a character and a
// stateful one (ISO-2022-CN shifts out before the Chinese characters and
// must shift back in before the cut): the bytes read back as the longest
// run of whole characters that fits, growing with the buffer.
TEST(CopyInCharset, CutsOnlyBetweenWholeCharactersAtEverySize) {
  for (const char* charset : {"GB18030", "BIG5", "ISO-2022-CN", "UTF-16LE"}) {
    const char* text = std::strcmp(charset, "BIG5") == 0 ? kTraditional : kSimplified;
    size_t previous = 0;
    for (int size = 1; size <= 64; ++size) {
      SCOPED_TRACE(std::string(charset) + " size " + std::to_string(size));
      char buffer[65];
      std::memset(buffer, 'x', sizeof buffer);
      const int length = CopyInCharset(text, charset, buffer, size);
      ASSERT_GE(length, 0);
      ASSERT_LE(length, size - 1);
      EXPECT_EQ(buffer[length], '\0');
      EXPECT_EQ(buffer[size], 'x');
      const std::string back =
          BackToUtf8(std::string(buffer, static_cast<size_t>(length)), charset);
      EXPECT_EQ(std::string(text).substr(0, back.size()), back);
      EXPECT_GE(back.size(), previous);
      previous = back.size();
    }
    EXPECT_EQ(previous, std::strlen(text)) << charset << ": the whole name fits in 64";
  }
}

}  // namespace
}  // namespace tarvex::platform::posix
