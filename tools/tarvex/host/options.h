// SPDX-License-Identifier: Apache-2.0
// What every front end of the host library hands it: the exit statuses and
// the options that every subcommand takes.
#ifndef TARVEX_TOOLS_HOST_OPTIONS_H
#define TARVEX_TOOLS_HOST_OPTIONS_H

#include <string>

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

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HOST_OPTIONS_H
