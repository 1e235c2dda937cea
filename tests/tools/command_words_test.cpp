// SPDX-License-Identifier: Apache-2.0
// Host command words and tour entries, as `send` and `tour` take them.
#include "wire/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::cli {
namespace {

struct WordCase {
  const char* word;
  int code;
  std::vector<uint8_t> parameter;
};

TEST(HostCommandWords, ParseToCodeAndParameterBytes) {
  const WordCase cases[] = {
      {"1", 1, {}},
      {"16", 16, {}},
      {"stop", 16, {}},
      {"0x10", 16, {}},
      {"17", 17, {}},  // unsupported codes still go to the module, which answers 1
      {"25:42", 25, {42, 0, 0, 0}},
      {"recall:3", 25, {3, 0, 0, 0}},
      {"27:0xFF", 27, {255, 0, 0, 0}},
      {"160:0x6432", 160, {0x32, 0x64}},
      {"160:20046", 160, {0x4E, 0x4E}},
      {"speed:50,100", 160, {50, 100}},
      {"speed:0x6432", 160, {0x32, 0x64}},  // a word, as a tour entry takes it
      {"UP", 1, {}},
      {"pan-speed", 9, {}},
      {"zoom-in", 10, {}},
      {"Zoom-Out", 11, {}},
      {"focus-far", 12, {}},
      {"FOCUS-NEAR", 13, {}},
      {"iris-open", 14, {}},
      {"iris-close", 15, {}},
      {"store:7", 26, {7, 0, 0, 0}},
      {"Forget:7", 27, {7, 0, 0, 0}},
      {"Recall:7", 25, {7, 0, 0, 0}},
      {"tour-stop", 162, {}},
      {"Down-Left", 7, {}},
      {"up@500ms", 1, {}},
      {"162", 162, {}},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.word);
    const HostCommand command = ParseHostCommand(c.word);
    EXPECT_EQ(command.code, c.code);
    EXPECT_EQ(command.parameter, c.parameter);
  }
}

TEST(HostCommandWords, ATimedMoveHoldsForItsTime) {
  EXPECT_DOUBLE_EQ(ParseHostCommand("up@500ms").holdSeconds, 0.5);
  EXPECT_DOUBLE_EQ(ParseHostCommand("10@2s").holdSeconds, 2.0);
  EXPECT_LT(ParseHostCommand("up").holdSeconds, 0);
  EXPECT_THROW(ParseHostCommand("up@0ms"), UsageError);
  EXPECT_THROW(ParseHostCommand("stop@1s"), UsageError);
}

TEST(TourEntries, PackAsTheCode161Block) {
  EXPECT_EQ(BuildTourBlock({"3:0x2010:5", "7:20046:0", "9:16,32:1"}),
            (std::vector<uint8_t>{3, 3, 0x10, 0x20, 5, 7, 0x4E, 0x4E, 0, 9, 16, 32, 1}));
  const std::vector<std::string> full(255, "1:0:0");
  EXPECT_EQ(BuildTourBlock(full).size(), 1u + 4 * 255);
  const std::vector<std::string> tooMany(256, "1:0:0");
  EXPECT_THROW(BuildTourBlock(tooMany), UsageError);
}

TEST(Numbers, AcceptDecimalAndHexWithinRange) {
  EXPECT_EQ(ParseNumber("n", "0x17", 0, 255), 0x17);
  EXPECT_EQ(ParseNumber("n", "017", 0, 255), 17) << "a leading zero is not octal";
  EXPECT_EQ(ParseNumber("n", "-5", -10, 10), -5);
  EXPECT_EQ(ParseUnsigned64("n", "18446744073709551615"), 18446744073709551615ull);
  EXPECT_THROW(ParseUnsigned64("n", "18446744073709551616"), UsageError);
  EXPECT_THROW(ParseNumber("n", "", 0, 1), UsageError);
  EXPECT_THROW(ParseNumber("n", "0x", 0, 1), UsageError);
  EXPECT_THROW(ParseNumber("n", "1e3", 0, 10000), UsageError);
}

}  // namespace
}  // namespace tarvex::cli
