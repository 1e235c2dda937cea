// SPDX-License-Identifier: Apache-2.0
// Round trip through the real module: for every frame code over a table of
// speeds and addresses, decoding what the module sent names the same code,
// address and speeds, and the send words that the decoder offers make the
// module send the very same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_module.h"
#include "tool_process.h"
#include "wire/command_words.h"
#include "wire/decode.h"

namespace tarvex::cli {
namespace {

std::vector<FrameBytes> captured;

int TARVEX_CDECL Capture(CXDrv*, int, const unsigned char* frame, int length, int) {
  FrameBytes f{};
  if (length == static_cast<int>(kFrameLength)) std::copy(frame, frame + kFrameLength, f.begin());
  captured.push_back(f);
  return 0;
}

class DecodeRoundTrip : public ::testing::Test {
 protected:
  // Runs host commands on a fresh driver and gives the frames it sent.
  std::vector<FrameBytes> Send(int address, const std::vector<HostCommand>& commands) {
    captured.clear();
    CXDrv* driver = nullptr;
    module_.exports().factory(&driver, 77, 0, Capture, 0);
    EXPECT_NE(driver, nullptr);
    driver->SetAddress(1, address, 0);
    for (const HostCommand& c : commands)
      driver->Control(c.code,
                      c.parameter.empty() ? nullptr : const_cast<uint8_t*>(c.parameter.data()),
                      static_cast<int>(c.parameter.size()));
    driver->Release();
    return captured;
  }

  std::vector<HostCommand> Words(const std::string& text) {
    std::vector<HostCommand> commands;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      commands.push_back(ParseHostCommand(text.substr(start, end - start)));
      start = end + 1;
    }
    return commands;
  }

  // Speeds are set with code 160 first; the module's ini/PTZ.ini lands in a
  // directory of its own, not in the test's.
  testing::TempDir dir_;
  HostModule module_{testing::ModulePath(), ""};
};

TEST_F(DecodeRoundTrip, EveryFrameCodeOverSpeedsAndAddresses) {
  const std::pair<int, int> speeds[] = {{0, 0},     {1, 2},     {50, 100}, {78, 78},
                                        {101, 159}, {255, 255}, {13, 12}};
  const int addresses[] = {0x00, 0x17, 0xEB, 0xFF, 0x0123};
  for (int address : addresses) {
    for (const auto& [low, high] : speeds) {
      for (const CodeRow& row : kCodeRows) {
        if (!row.frame || row.code == TARVEX_CODE_STOP) continue;
        const int code = row.code;
        const bool preset = Carries(row, TARVEX_DATA_PRESET);
        const std::string speedWord = "speed:" + std::to_string(low) + "," + std::to_string(high);
        const std::string codeWord =
            preset ? std::to_string(code) + ":" + std::to_string(low) : std::to_string(code);
        SCOPED_TRACE(speedWord + " " + codeWord + " at address " + std::to_string(address));
        const auto sent = Send(address, Words(speedWord + " " + codeWord));
        ASSERT_EQ(sent.size(), 1u);
        const DecodedFrame d = DecodeFrame(sent[0]);
        EXPECT_TRUE(d.checksumOk);
        EXPECT_EQ(d.address, address & 0xFF);
        EXPECT_EQ(d.reading.code, code);
        const int s = low * 63 / 100;
        const int sHigh = high * 63 / 100;
        const int lHigh = high * 8 / 100;
        if (Carries(row, TARVEX_DATA_S_LO)) {
          EXPECT_EQ(d.reading.speedLow, s);
        }
        if (Carries(row, TARVEX_DATA_S_HI)) {
          EXPECT_EQ(d.reading.speedHigh, sHigh);
        }
        if (Carries(row, TARVEX_DATA_L_HI)) {
          EXPECT_EQ(d.reading.speedHigh, lHigh);
        }
        if (preset) {
          EXPECT_EQ(d.reading.preset, low);
        }
        // The offered words make the module send the same bytes.
        const auto again = Send(address, Words(d.reading.hostCommand));
        ASSERT_EQ(again.size(), 1u) << d.reading.hostCommand;
        EXPECT_EQ(again[0], sent[0]) << d.reading.hostCommand;
      }
    }
  }
}

TEST_F(DecodeRoundTrip, StopsNameTheGroupOfTheLastCommand) {
  const struct {
    const char* words;
    int command;
  } cases[] = {{"16", 0x00}, {"3 16", 0x80}, {"9 16", 0x8E}, {"11 16", 0x81}, {"25:4 16", 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const auto sent = Send(0x17, Words(c.words));
    const DecodedFrame d = DecodeFrame(sent.back());
    EXPECT_EQ(d.command, c.command);
    EXPECT_TRUE(d.reading.code == 16 || d.reading.otherCode == 16);
  }
}

}  // namespace
}  // namespace tarvex::cli
