// SPDX-License-Identifier: Apache-2.0
// tarvex codes: the host codes, the names send and tour take for them, and
// what each frame carries; from the table the command-line parser uses.
#include <cstdio>

#include "commands/subcommand.h"
#include "host/session.h"

namespace tarvex::cli {

namespace {

void AddOptions(CLI::App&) {}

// The width of a terminal's line, and where a needs line starts: under the
// command byte.
constexpr size_t kColumns = 80;
constexpr size_t kNeedsIndent = 19;

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

int Run(const GlobalOptions& global) {
  if (!global.json) {
    PrintLine("code  name         command            data bytes                     needs");
  }
  for (const CodeWord& word : CodeWords()) {
    JsonRecord record("code");
    record.Int("code", word.code)
        .Text("name", word.name)
        .Text("command_byte", word.command)
        .Text("data_bytes", word.data)
        .Text("needs", word.needs);
    if (global.json) {
      PrintLine(record.str());
      continue;
    }
    // What the code needs goes under its frame where the line would pass
    // 80 columns.
    const std::string frame = Padded(std::to_string(word.code), 6) +
                              Padded(word.name.empty() ? "-" : word.name, 13) +
                              Padded(word.command, 19) + Padded(word.data, 31);
    if (frame.size() + word.needs.size() <= kColumns) {
      PrintLine(frame + word.needs);
    } else {
      PrintLine(frame.substr(0, frame.find_last_not_of(' ') + 1));
      PrintLine(std::string(kNeedsIndent, ' ') + "needs " + word.needs);
    }
  }
  if (!global.json) {
    PrintLine("");
    PrintLine("S(v) = v*63/100 and L(v) = v*8/100 of the speed word's low byte (lo) or high");
    PrintLine("byte (hi): speed:78,78 gives the move speeds 49,49. Any other code: result 1.");
  }
  return kExitDone;
}

}  // namespace

extern const Subcommand kCodesCommand{
    "codes",          "the host codes, their names and the frames they make",
    AddOptions,       Run,
    kExitInterrupted, kExitDone};

}  // namespace tarvex::cli
