// tarvex info: what the module says about itself.
#include "session.h"

namespace tarvex::cli {

namespace {

void AddOptions(CLI::App&) {}

int Run(const GlobalOptions& global) {
  HostModule module(global.module);
  PrintInfo(module, global.json);
  return kExitDone;
}

}  // namespace

extern const Subcommand kInfoCommand{"info", "the module's name, connection and line defaults",
                                     AddOptions, Run};

}  // namespace tarvex::cli
