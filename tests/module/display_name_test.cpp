// SPDX-License-Identifier: Apache-2.0
// The string loader's size rule applied to the UTF-8 display names.
#include "module/display_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarvex {
namespace {

TEST(CopyTruncatedUtf8, KeepsWholeCharactersWithinTheBuffer) {
  const char* simplified = DisplayNameText(DisplayLanguage::kSimplifiedChinese);
  struct Case {
    int size;
    const char* want;
  };
  // "Tarvex" is 6 bytes, then two 3-byte characters, then "(9600bps)": 21.
  const Case cases[] = {{128, simplified},
                        {22, simplified},
                        {21, "Tarvex\u534f\u8bae(9600bps"},
                        {13, "Tarvex\u534f\u8bae"},
                        {12, "Tarvex\u534f"},
                        {10, "Tarvex\u534f"},
                        {9, "Tarvex"},
                        {7, "Tarvex"},
                        {2, "T"},
                        {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[129];
    std::memset(buffer, 'x', sizeof buffer);
    const int copied = CopyTruncatedUtf8(simplified, buffer, c.size);
    EXPECT_STREQ(buffer, c.want);
    EXPECT_EQ(copied, static_cast<int>(std::strlen(c.want)));
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
  }
}

TEST(CopyTruncatedUtf8, WritesNothingIntoAnEmptyBuffer) {
  char buffer[1] = {'x'};
  EXPECT_EQ(CopyTruncatedUtf8("Tarvex", buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(DisplayNameText, HasTheThreeTexts) {
  EXPECT_EQ(std::string(DisplayNameText(DisplayLanguage::kEnglish)), "Tarvex protocol(9600bps)");
  EXPECT_EQ(std::string(DisplayNameText(DisplayLanguage::kSimplifiedChinese)),
            "Tarvex\xe5\x8d\x8f\xe8\xae\xae(9600bps)");
  EXPECT_EQ(std::string(DisplayNameText(DisplayLanguage::kTraditionalChinese)),
            "Tarvex\xe5\x8d\x94\xe8\xad\xb0(9600bps)");
}

}  // namespace
}  // namespace tarvex
