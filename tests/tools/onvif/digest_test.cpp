// SPDX-License-Identifier: Apache-2.0
// SHA-1 against RFC 3174's test vectors, Base64 against RFC 4648's.
#include "onvif/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tarvex::onvif {
namespace {

std::string Hex(const Sha1Digest& d) {
  std::string out;
  char byte[3];
  for (uint8_t b : d) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    out += byte;
  }
  return out;
}

TEST(Sha1Test, Rfc3174Vectors) {
  struct Case {
    std::string input;
    int repeat;
    const char* want;
  } cases[] = {
      {"abc", 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {"a", 1000000, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"0123456701234567012345670123456701234567012345670123456701234567", 10,
       "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    Sha1 sha;
    for (int i = 0; i < c.repeat; ++i) sha.Update(c.input);
    EXPECT_EQ(Hex(sha.Finish()), c.want);
  }
}

// Lengths either side of the padding boundary, fed in pieces.
TEST(Sha1Test, SplitUpdatesGiveTheWholeDigest) {
  for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 200u}) {
    std::string text(length, 'q');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    Sha1 split;
    for (size_t i = 0; i < length; i += 7) split.Update(std::string_view(text).substr(i, 7));
    EXPECT_EQ(Hex(split.Finish()), Hex(Sha1Of(text))) << length;
  }
  EXPECT_EQ(Hex(Sha1Of("")), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Base64Test, Rfc4648Vectors) {
  const char* cases[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c[0]), c[1]);
    EXPECT_EQ(Base64Decode(c[1]), std::optional<std::string>(c[0]));
  }
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
}

TEST(Base64Test, RefusesWhatIsNotBase64) {
  for (const char* bad : {"Zg=", "Zm9v!A==", "Z===", "=Zm9", "Zm=v", "Zm9v\n"}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tarvex::onvif
