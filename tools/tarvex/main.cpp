// tarvex: a command-line host for the Tarvex PTZ driver module. It loads the
// module at run time, as a camera application does, and shows every frame
// the module sends. The subcommands come from the table in subcommands.cpp.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "errors.h"
#include "subcommand.h"

#ifndef TARVEX_VERSION
#define TARVEX_VERSION "unknown"
#endif

namespace {

using tarvex::cli::GlobalOptions;
using tarvex::cli::Subcommand;
using tarvex::cli::Subcommands;

std::string CommandNames() {
  std::string names;
  for (const Subcommand* command : Subcommands()) {
    if (!names.empty()) names += ", ";
    names += command->name;
  }
  return names;
}

void AddGlobalOptions(CLI::App& app, GlobalOptions* global) {
  app.add_option("--module", global->module,
                 "path of the module (default: beside this program, then the build tree)");
  app.add_flag("--json", global->json, "machine-readable output, one JSON object a line");
  app.add_option("--workdir", global->workdir,
                 "directory to run in (the module keeps speeds in its ini/PTZ.ini)");
}

int Report(int status, const char* message) {
  std::fprintf(stderr, "tarvex: %s\n", message);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvex::cli;
  CLI::App app{"tarvex: drive a camera head through the Tarvex module, watch a bus, decode frames"};
  app.set_version_flag("--version", std::string("tarvex ") + TARVEX_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(
      "Exit status: 0 done, 1 run-time failure, 2 bad command line.\n"
      "Run 'tarvex COMMAND --help' for a command's options.");
  GlobalOptions global;
  AddGlobalOptions(app, &global);
  for (const Subcommand* row : Subcommands())
    row->addOptions(*app.add_subcommand(row->name, row->help));

  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "tarvex: " + CLI::FailureMessage::simple(failed, error);
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      const std::string message =
          "unknown command '" + app.remaining().front() + "' (commands: " + CommandNames() + ")";
      return Report(kExitUsage, message.c_str());
    }
    const int status = app.exit(error);
    return status == 0 ? kExitDone : kExitUsage;
  }

  try {
    for (const Subcommand* row : Subcommands())
      if (*app.get_subcommand(row->name)) return row->run(global);
  } catch (const UsageError& error) {
    return Report(kExitUsage, error.what());
  } catch (const RunError& error) {
    return Report(kExitFailure, error.what());
  } catch (const std::exception& error) {
    return Report(kExitFailure, error.what());
  }
  return kExitUsage;
}
