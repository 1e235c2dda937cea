// SPDX-License-Identifier: Apache-2.0
// Hexadecimal text as `decode --hex` reads it from standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wire/command_words.h"
#include "wire/errors.h"
#include "wire/hex_text.h"

namespace tarvex::cli {
namespace {

std::vector<uint8_t> ReadInChunks(const std::string& text, size_t chunk) {
  HexTextReader reader;
  std::vector<uint8_t> out;
  for (size_t at = 0; at < text.size(); at += chunk)
    reader.Feed(text.data() + at, std::min(chunk, text.size() - at), out);
  reader.Finish();
  return out;
}

TEST(HexText, ReadsTheUsualWaysOfWritingBytes) {
  const struct {
    const char* text;
    const char* bytes;  // as ParseHexBytes reads it
  } cases[] = {
      {"EB 17 80 04 31 31 FD\n", "EB1780043131FD"},
      {"eb1780043131fd", "EB1780043131FD"},
      {"0xEB, 0x17,0x80 ,0X04\t0x31,\r\n0x31,\n0xFD", "EB1780043131FD"},
      {"0xEB1780 043131FD", "EB1780043131FD"},
      {"EB 17\n\n\n80 04 31 31 FD EB 17", "EB1780043131FDEB17"},
      {"00 0x00", "0000"},
      {"", ""},
      {" ,\n ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint8_t> want = ParseHexBytes({c.bytes});
    // A group split between two reads reads the same.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}})
      EXPECT_EQ(ReadInChunks(c.text, chunk), want) << "chunks of " << chunk;
  }
}

TEST(HexText, NamesWhereTheTextIsWrong) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"EB 17 8G", "line 1, column 8: 'G' is not a hexadecimal digit"},
      {"EB 17\n80 04;", "line 2, column 6: ';' is not a hexadecimal digit"},
      {"EB\n 178 04", "line 2, column 2: 3 hexadecimal digits in a group"},
      {"0x0", "line 1, column 1: 1 hexadecimal digits in a group"},
      {"EB 0x", "line 1, column 4: 0x with no digits after it"},
      {"0x0xEB", "line 1, column 4: 'x' is not a hexadecimal digit"},
      {"E\x01", "line 1, column 2: byte 0x01 is not a hexadecimal digit"},
      {"EB \xC3\xA9", "line 1, column 4: byte 0xC3 is not a hexadecimal digit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (size_t chunk : {size_t{1}, size_t{4096}}) {
      try {
        ReadInChunks(c.text, chunk);
        ADD_FAILURE() << "no error";
      } catch (const RunError& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
    }
  }
}

TEST(HexText, GivesTheBytesOfAGroupAsSoonAsTheyAreComplete) {
  HexTextReader reader;
  std::vector<uint8_t> out;
  reader.Feed("EB17", 4, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xEB, 0x17}));
  reader.Feed("8", 1, out);
  EXPECT_EQ(out.size(), 2u);
  reader.Feed("0\n", 2, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xEB, 0x17, 0x80}));
}

}  // namespace
}  // namespace tarvex::cli
