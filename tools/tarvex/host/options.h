// SPDX-License-Identifier: Apache-2.0
// What every front end of the host library hands it: the exit statuses, the
// options that every subcommand takes, and the table a command's options are
// written in.
#ifndef TARVEX_TOOLS_HOST_OPTIONS_H
#define TARVEX_TOOLS_HOST_OPTIONS_H

#include <CLI/CLI.hpp>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace tarvex::cli {

// The exit status of every subcommand.
enum ExitStatus : int {
  kExitDone = 0,
  kExitFailure = 1,        // the module, the line, the settings, a result other than 0
  kExitUsage = 2,          // a bad command line
  kExitInterrupted = 130,  // Ctrl-C or SIGTERM, after the clean-up
};

// Options every subcommand takes, before or after its name.
struct GlobalOptions {
  std::string module;   // --module; empty: beside the executable, then ../lib/tarvex/
  bool json = false;    // --json: one JSON record a line (docs/json.md)
  std::string workdir;  // --workdir; where ini/PTZ.ini is read and written
  bool workdirGiven = false;
};

// What --help and the parser add to an option beyond its value.
enum class OptionIs {
  kPlain,
  kDefaulted,  // --help shows the value it starts with
  kRequired,
};

// One option or positional of a command as facts. Every value is kept as
// typed, and read by the command when it runs, so that a bad value is
// refused in the command's own words.
struct OptionRow {
  const char* name;  // "--port", or a positional's name ("HEX")
  // Where the value goes: a flag, one value, or one a time given.
  std::variant<bool*, std::string*, std::vector<std::string>*> value;
  const char* type;  // the value's word in --help ("PATH", "MS"); null for a flag
  const char* help;
  OptionIs is = OptionIs::kPlain;
};

// Adds the rows to a command in their order, which is the order --help
// lists them in.
void AddOptionRows(CLI::App& command, std::initializer_list<OptionRow> rows);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HOST_OPTIONS_H
