// SPDX-License-Identifier: Apache-2.0
// tarvex codes: the host codes, the names send and tour take for them, and
// what each frame carries; from the table the command-line parser uses.
#include <cstdio>

#include "commands/subcommand.h"
#include "host/session.h"

namespace tarvex::cli {

namespace {

void AddOptions(CLI::App&) {}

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
    PrintEither(global.json, record,
                Padded(std::to_string(word.code), 6) +
                    Padded(word.name.empty() ? "-" : word.name, 13) + Padded(word.command, 19) +
                    Padded(word.data, 31) + word.needs);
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
