// SPDX-License-Identifier: Apache-2.0
// The table of subcommands. Each row is defined in the subcommand's own file.
#include "commands/subcommand.h"

namespace tarvex::cli {

extern const Subcommand kInfoCommand;
extern const Subcommand kSendCommand;
extern const Subcommand kTourCommand;
extern const Subcommand kDecodeCommand;
extern const Subcommand kListenCommand;
extern const Subcommand kJogCommand;
extern const Subcommand kDemoCommand;
extern const Subcommand kCameraCommand;
extern const Subcommand kCodesCommand;
extern const Subcommand kServeCommand;
extern const Subcommand kPortsCommand;

const std::vector<const Subcommand*>& Subcommands() {
  static const std::vector<const Subcommand*> table = {
      &kInfoCommand,   &kSendCommand,  &kTourCommand,  &kDecodeCommand,
      &kListenCommand, &kJogCommand,   &kDemoCommand,  &kCameraCommand,
      &kCodesCommand,  &kServeCommand, &kPortsCommand,
  };
  return table;
}

}  // namespace tarvex::cli
