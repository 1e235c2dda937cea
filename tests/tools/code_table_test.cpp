// SPDX-License-Identifier: Apache-2.0
// The code tables of the header's comment, the host's guide and the man page are
// the table's own rows (decode_roundtrip_test holds the documents' frames
// and the module's codes against it).
#include "wire/code_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "text_search.h"

namespace tarvex::cli {
namespace {

using testing::FileText;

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

// The documents' table, a line per code, as the rows give it; the man page
// leaves TARVEX_CODE_ out of the names, to fit 80 columns.
std::vector<std::string> TableLines(bool shortNames) {
  const size_t nameWidth = shortNames ? 14 : 27;
  std::vector<std::string> lines{Padded("Code", 5) + "| " + Padded("Name", nameWidth) + "| " +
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
    const std::string name = shortNames ? row.constant + 12 : row.constant;
    lines.push_back(Padded(std::to_string(row.code), 5) + "| " + Padded(name, nameWidth) + "| " +
                    Padded(command, 8) + "| " + Padded(data, 23) + "| " + stop);
  }
  return lines;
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

const struct {
  const char* path;
  bool shortNames;
} kDocuments[] = {{TARVEX_SOURCE_DIR "/include/tarvex/tarvex_codes.h", false},
                  {TARVEX_SOURCE_DIR "/docs/host.md", false},
                  {TARVEX_SOURCE_DIR "/tools/tarvex/doc/tarvex.1.in", true}};

TEST(CodeTable, EveryDocumentShowsTheTableAsItIs) {
  for (const auto& document : kDocuments) {
    SCOPED_TRACE(document.path);
    EXPECT_EQ(Joined(DocumentLines(FileText(document.path))),
              Joined(TableLines(document.shortNames)))
        << "write the table of codes there as it is above";
  }
}

}  // namespace
}  // namespace tarvex::cli
