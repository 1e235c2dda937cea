// SPDX-License-Identifier: Apache-2.0
// The table of codes against everything that shows or uses it: the code
// tables of the header's comment, the README and the man page are the
// table's own rows; every frame the documents show is decoded and sent
// again by the module byte for byte; and every code the module accepts is
// one the tool can name, and the other way round.
#include "wire/code_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_module.h"
#include "tool_process.h"
#include "wire/command_words.h"
#include "wire/decode.h"

namespace tarvex::cli {
namespace {

std::string Hex(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string DataText(const CodeRow& row, TarvexData data) {
  switch (data) {
    case TARVEX_DATA_BITS:
      return Hex(row.bits);
    case TARVEX_DATA_S_LO:
      return "S(lo)";
    case TARVEX_DATA_S_HI:
      return "S(hi)";
    case TARVEX_DATA_L_HI:
      return "L(hi)";
    case TARVEX_DATA_PRESET:
      return "preset";
    case TARVEX_DATA_ZERO:
      break;
  }
  return "0x00";
}

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The documents' table, a line per code, as the rows give it.
std::vector<std::string> TableLines() {
  std::vector<std::string> lines{Padded("Code", 5) + "| " + Padded("Name", 27) + "| " +
                                 Padded("Command", 8) + "| " + Padded("Data 1, 2, 3", 23) +
                                 "| Stop after it"};
  for (const CodeRow& row : kCodeRows) {
    std::string command = "-";
    std::string data = "(no frame)";
    std::string stop = "-";
    if (row.frame) {
      command = row.code == TARVEX_CODE_STOP ? "(last)" : Hex(row.command);
      data = DataText(row, row.data[0]) + ", " + DataText(row, row.data[1]) + ", " +
             DataText(row, row.data[2]);
      stop = row.stopsGroup ? Hex(row.command) : "0x00";
    }
    lines.push_back(Padded(std::to_string(row.code), 5) + "| " + Padded(row.constant, 27) + "| " +
                    Padded(command, 8) + "| " + Padded(data, 23) + "| " + stop);
  }
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a document's table: from the header line to the first line
// that is not a row, with a comment's " * " taken off.
std::vector<std::string> DocumentLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool inTable = false;
  const std::regex row(R"(^[0-9]+ +\|.*)");
  while (std::getline(in, line)) {
    if (line.rfind(" * ", 0) == 0) line.erase(0, 3);
    if (!inTable) {
      inTable = line.rfind("Code | Name", 0) == 0;
      if (inTable) lines.push_back(line);
      continue;
    }
    if (!std::regex_match(line, row)) break;
    lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

const char* const kDocuments[] = {TARVEX_SOURCE_DIR "/include/tarvex/tarvex_codes.h",
                                  TARVEX_SOURCE_DIR "/README.md",
                                  TARVEX_SOURCE_DIR "/tools/tarvex/doc/tarvex.1.in"};

TEST(CodeTable, EveryDocumentShowsTheTableAsItIs) {
  const std::string want = Joined(TableLines());
  for (const char* path : kDocuments) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Joined(DocumentLines(ReadFile(path))), want)
        << "write the table of codes there as it is above";
  }
}

std::vector<FrameBytes> captured;

int TARVEX_CDECL Capture(CXDrv*, int, const unsigned char* frame, int length, int) {
  FrameBytes f{};
  if (length == static_cast<int>(kFrameLength)) std::copy(frame, frame + kFrameLength, f.begin());
  captured.push_back(f);
  return 0;
}

class CodeTableModule : public ::testing::Test {
 protected:
  CXDrv* Driver(int address) {
    captured.clear();
    CXDrv* driver = nullptr;
    module_.exports().factory(&driver, 77, 0, Capture, 0);
    EXPECT_NE(driver, nullptr);
    driver->SetAddress(1, address, 0);
    return driver;
  }
  void Run(CXDrv* driver, const std::string& words) {
    std::istringstream in(words);
    std::string word;
    while (in >> word) {
      const HostCommand c = ParseHostCommand(word);
      driver->Control(c.code,
                      c.parameter.empty() ? nullptr : const_cast<uint8_t*>(c.parameter.data()),
                      static_cast<int>(c.parameter.size()));
    }
  }

  testing::TempDir dir_;
  HostModule module_{testing::ModulePath(), ""};
};

// Every frame the documents show, decoded: one with a right checksum and a
// code is what the module sends for the words the decoder offers.
TEST_F(CodeTableModule, EveryDocumentedFrameIsTheModulesOwn) {
  const char* const documents[] = {
      TARVEX_SOURCE_DIR "/include/tarvex/tarvex.h", TARVEX_SOURCE_DIR "/README.md",
      TARVEX_SOURCE_DIR "/tools/tarvex/doc/tarvex.1.in", TARVEX_SOURCE_DIR "/docs/json.md"};
  const std::regex frame(R"(EB( [0-9A-F]{2}){6}\b)");
  size_t checked = 0;
  for (const char* path : documents) {
    const std::string text = ReadFile(path);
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
      CXDrv* driver = Driver(d.address);
      Run(driver, words);
      driver->Release();
      ASSERT_FALSE(captured.empty()) << words;
      EXPECT_EQ(captured.back(), f) << words;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

// A code the module accepts and the tool cannot name, or the other way
// round, is a table that one of them does not follow.
TEST_F(CodeTableModule, TheModuleAcceptsExactlyTheTablesCodes) {
  uint8_t parameter[8] = {5, 0, 0, 0, 0, 0, 0, 0};
  for (int code = -2; code < 1024; ++code) {
    if (code == TARVEX_CODE_TOUR_START) continue;  // below: it starts a worker
    SCOPED_TRACE("code " + std::to_string(code));
    CXDrv* driver = Driver(0x17);
    const int result = driver->Control(code, parameter, 4);
    const auto sent = captured;
    driver->Release();
    const CodeRow* row = FindCode(code);
    EXPECT_EQ(result == 0, row != nullptr) << "result " << result;
    if (row == nullptr) continue;
    ASSERT_EQ(sent.size(), row->frame ? 1u : 0u);
    if (row->frame) {
      EXPECT_EQ(DecodeFrame(sent[0]).reading.code, code);
    }
  }
  const uint8_t tour[] = {1, 5, 0x4E, 0x4E, 1};
  CXDrv* driver = Driver(0x17);
  EXPECT_EQ(driver->Control(TARVEX_CODE_TOUR_START, const_cast<uint8_t*>(tour), sizeof tour), 0);
  driver->Release();
  EXPECT_NE(FindCode(TARVEX_CODE_TOUR_START), nullptr);
}

}  // namespace
}  // namespace tarvex::cli
