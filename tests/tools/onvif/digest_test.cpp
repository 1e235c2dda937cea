// SPDX-License-Identifier: Apache-2.0
// SHA-1 against RFC 3174's test vectors, SHA-256 against FIPS 180-4's
// examples, MD5 against RFC 1321's, HMAC against RFC 4231's, Base64 against
// RFC 4648's.
#include "onvif/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::onvif {
namespace {

TEST(Sha1Test, Rfc3174Vectors) {
  struct Case {
    std::string input;
    int repeat;
    const char* want;
  } cases[] = {
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"0123456701234567012345670123456701234567012345670123456701234567", 10,
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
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
  EXPECT_EQ(Hex(Sha1Of("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Each hash on its standard's vectors, whole and fed in uneven pieces
// across the padding boundary.
TEST(Sha256AndMd5Test, StandardVectors) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string input;
    const char* sha256;
    const char* md5;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "900150983cd24fb0d6963f7d28e17f72"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", nullptr},
      {"message digest", nullptr, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", nullptr,
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    if (c.sha256 != nullptr) {
      EXPECT_EQ(Hex(Sha256Of(c.input)), c.sha256);
      Sha256 split;
      for (size_t i = 0; i < c.input.size(); i += 7) split.Update(c.input.substr(i, 7));
      EXPECT_EQ(Hex(split.Finish()), c.sha256);
    }
    if (c.md5 != nullptr) {
      EXPECT_EQ(Hex(Md5Of(c.input)), c.md5);
    }
  }
  for (size_t length : {55u, 56u, 63u, 64u, 119u, 120u}) {
    std::string text(length, 'x');
    Sha256 split;
    split.Update(text.substr(0, 3));
    split.Update(text.substr(3));
    EXPECT_EQ(Hex(split.Finish()), Hex(Sha256Of(text))) << length;
  }
}

TEST(HmacTest, Rfc4231Vectors) {
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first.
  EXPECT_EQ(Hex(HmacSha256(std::string(131, '\xaa'),
                           "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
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
