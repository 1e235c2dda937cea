// SPDX-License-Identifier: Apache-2.0
// Round trip through the real module: for every frame code over a table of
// speeds and addresses, decoding what the module sent names the same code,
// address and speeds, and the send words that the decoder offers make the
// module send the very same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_module.h"
#include "text_search.h"
#include "tool_process.h"
#include "wire/code_table.h"
#include "wire/command_words.h"
#include "wire/decode.h"
#include "wire/encode.h"

namespace tarvex::cli {
namespace {

using testing::FileText;

std::vector<FrameBytes> captured;

int TARVEX_CDECL Capture(CXDrv*, int, const unsigned char* frame, int length, int) {
  FrameBytes f{};
  if (length == static_cast<int>(kFrameLength)) std::copy(frame, frame + kFrameLength, f.begin());
  captured.push_back(f);
  return 0;
}

class DecodeRoundTrip : public ::testing::Test {
 protected:
  // Runs host commands on a fresh driver and gives the frames it sent;
  // results_ holds what Control answered to each.
  std::vector<FrameBytes> Send(int address, const std::vector<HostCommand>& commands) {
    captured.clear();
    results_.clear();
    CXDrv* driver = nullptr;
    module_.exports().factory(&driver, 77, 0, Capture, 0);
    EXPECT_NE(driver, nullptr);
    driver->SetAddress(1, address, 0);
    for (const HostCommand& c : commands)
      results_.push_back(driver->Control(
          c.code, c.parameter.empty() ? nullptr : const_cast<uint8_t*>(c.parameter.data()),
          static_cast<int>(c.parameter.size())));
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
  std::vector<int> results_;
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
        // A host that writes the frame itself writes the module's bytes.
        EXPECT_EQ(EncodeFrame(code, static_cast<uint8_t>(address),
                              static_cast<uint16_t>(high << 8 | low), static_cast<uint8_t>(low)),
                  sent[0]);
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

// Every frame the documents show, decoded: one with a right checksum and a
// code is what the module sends for the words the decoder offers.
TEST_F(DecodeRoundTrip, EveryDocumentedFrameIsTheModulesOwn) {
  const char* const documents[] = {TARVEX_SOURCE_DIR "/include/tarvex/tarvex.h",
                                   TARVEX_SOURCE_DIR "/README.md",
                                   TARVEX_SOURCE_DIR "/docs/host.md",
                                   TARVEX_SOURCE_DIR "/docs/tool.md",
                                   TARVEX_SOURCE_DIR "/tools/tarvex/doc/tarvex.1.in",
                                   TARVEX_SOURCE_DIR "/docs/json.md"};
  const std::regex frame(R"(EB( [0-9A-F]{2}){6}\b)");
  size_t checked = 0;
  for (const char* path : documents) {
    const std::string text = FileText(path);
    for (std::sregex_iterator it(text.begin(), text.end(), frame), end; it != end; ++it) {
      const std::string hex = it->str();
      SCOPED_TRACE(std::string(path) + ": " + hex);
      const std::vector<uint8_t> bytes = ParseHexBytes({hex});
      FrameBytes f{};
      std::copy(bytes.begin(), bytes.end(), f.begin());
      const DecodedFrame d = DecodeFrame(f);
      if (!d.checksumOk || d.reading.code == 0) continue;  // shown as a fault
      // A stop with a group's command byte follows a code of that group.
      std::string words = d.reading.hostCommand;
      if (d.reading.code == TARVEX_CODE_STOP && d.command != kStopCommand) {
        for (const CodeRow& row : kCodeRows)
          if (row.frame && row.stopsGroup && row.command == d.command) {
            words = std::to_string(row.code) + " " + words;
            break;
          }
      }
      const auto sent = Send(d.address, Words(words));
      ASSERT_FALSE(sent.empty()) << words;
      EXPECT_EQ(sent.back(), f) << words;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

// A code the module accepts and the tool cannot name, or the other way
// round, is a table that one of them does not follow.
TEST_F(DecodeRoundTrip, TheModuleAcceptsExactlyTheTablesCodes) {
  for (int code = -2; code < 1024; ++code) {
    if (code == TARVEX_CODE_TOUR_START) continue;  // below: it starts a worker
    SCOPED_TRACE("code " + std::to_string(code));
    const auto sent = Send(0x17, {HostCommand{"", code, {5, 0, 0, 0}}});
    const int result = results_.at(0);
    const CodeRow* row = FindCode(code);
    EXPECT_EQ(result == 0, row != nullptr) << "result " << result;
    if (row == nullptr) continue;
    ASSERT_EQ(sent.size(), row->frame ? 1u : 0u);
    if (row->frame) {
      EXPECT_EQ(DecodeFrame(sent[0]).reading.code, code);
    }
  }
  Send(0x17, {HostCommand{"", TARVEX_CODE_TOUR_START, {1, 5, 0x4E, 0x4E, 1}}});
  EXPECT_EQ(results_.at(0), 0);
  EXPECT_NE(FindCode(TARVEX_CODE_TOUR_START), nullptr);
}

}  // namespace
}  // namespace tarvex::cli
