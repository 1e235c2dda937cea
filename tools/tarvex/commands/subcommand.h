// SPDX-License-Identifier: Apache-2.0
// The tool's subcommands as one table. A subcommand is a file of its own
// that defines one Subcommand row, and one line in subcommands.cpp that
// lists it; main builds the command line from the table.
#ifndef TARVEX_TOOLS_SUBCOMMAND_H
#define TARVEX_TOOLS_SUBCOMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/options.h"

namespace tarvex::cli {

struct Subcommand {
  const char* name;
  const char* help;  // one line, shown in `tarvex --help`
  // Adds the subcommand's own options and arguments; they are stored in its
  // file until it runs.
  void (*addOptions)(CLI::App& command);
  // Runs it once the command line is parsed: returns the exit status, or
  // throws UsageError (status 2) or RunError (status 1).
  int (*run)(const GlobalOptions& global);
  // The exit status when a stop signal ends it (Ctrl-C, SIGTERM, SIGHUP;
  // a command that does not catch them dies of it, which a shell shows as
  // 130 too) and when its standard output is closed. The --help table is
  // made from these, and the tests hold every command to them.
  int onStopSignal = kExitInterrupted;
  int onClosedOutput = kExitFailure;
};

// Every subcommand, in the order `--help` lists them.
const std::vector<const Subcommand*>& Subcommands();

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_SUBCOMMAND_H
