// SPDX-License-Identifier: Apache-2.0
// The Telnet reader takes commands out of the data wherever the reads cut
// them, and 0xFF crosses the connection doubled and comes out whole.
#include "net/telnet.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarvex::cli::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

struct Split {
  Bytes line;
  std::vector<Command> commands;
};

// Feeds `stream` in pieces of `step` bytes.
Split Read(const Bytes& stream, size_t step) {
  Reader reader;
  Split out;
  for (size_t at = 0; at < stream.size(); at += step)
    reader.Feed(stream.data() + at, std::min(step, stream.size() - at), &out.line, &out.commands);
  return out;
}

TEST(TelnetReader, TakesCommandsOutOfTheDataAtEveryCut) {
  // A frame to address 0xFF with a command in its middle, a subnegotiation
  // whose value holds an escaped 0xFF, and a one-byte command (NOP).
  const Bytes stream = {0xEB, 0xFF,     0xFF, kIac, kWill, kBinary, 0x80, kIac, 241,  0x04, kIac,
                        kSb,  kComPort, 101,  0,    0,     0x25,    0xFF, 0xFF, kIac, kSe,  0x31};
  for (size_t step = 1; step <= stream.size(); ++step) {
    SCOPED_TRACE(step);
    const Split split = Read(stream, step);
    EXPECT_EQ(split.line, (Bytes{0xEB, 0xFF, 0x80, 0x04, 0x31}));
    ASSERT_EQ(split.commands.size(), 2u);
    EXPECT_EQ(split.commands[0].verb, kWill);
    EXPECT_EQ(split.commands[0].option, kBinary);
    EXPECT_EQ(split.commands[1].verb, kSb);
    EXPECT_EQ(split.commands[1].option, kComPort);
    EXPECT_EQ(split.commands[1].payload, (Bytes{101, 0, 0, 0x25, 0xFF}));
    EXPECT_EQ(ComValue(101, split.commands[1].payload), 0x25FF);
  }
}

TEST(TelnetWriter, DoublesEvery0xFFAndTheReaderUndoesIt) {
  const Bytes frame = {0xEB, 0xFF, 0x80, 0xFF, 0xFF, 0x00, 0x7D};
  Bytes wire;
  AppendEscaped(frame.data(), frame.size(), &wire);
  EXPECT_EQ(wire, (Bytes{0xEB, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x7D}));
  EXPECT_EQ(Read(wire, 1).line, frame);
  EXPECT_EQ(Subnegotiation(kComPort, ComSetting(kSetBaudRate, 9600)),
            (Bytes{kIac, kSb, kComPort, 1, 0, 0, 0x25, 0x80, kIac, kSe}));
}

// RFC 2217's parity codes: a swap would have the server set another
// parity than the one asked for, or a message name the wrong one.
TEST(TelnetParity, CodesAndLettersGoBothWays) {
  const std::pair<char, uint8_t> kCodes[] = {{'N', 1}, {'O', 2}, {'E', 3}, {'M', 4}, {'S', 5}};
  for (const auto& [letter, code] : kCodes) {
    EXPECT_EQ(ParityCode(letter), code) << letter;
    EXPECT_EQ(ParityLetter(code), letter) << int{code};
  }
  EXPECT_EQ(ParityCode('x'), 0);
  const uint8_t kUnknown[] = {0, 6, 255};
  for (const uint8_t unknown : kUnknown) EXPECT_EQ(ParityLetter(unknown), '?') << int{unknown};
}

}  // namespace
}  // namespace tarvex::cli::telnet
