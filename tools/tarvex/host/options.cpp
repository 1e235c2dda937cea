// SPDX-License-Identifier: Apache-2.0
#include "host/options.h"

namespace tarvex::cli {

namespace {

// A flag takes no value word; every other kind is an option of that type.
struct AddRow {
  CLI::App& command;
  const OptionRow& row;

  CLI::Option* operator()(bool* flag) const { return command.add_flag(row.name, *flag, row.help); }
  template <typename Value>
  CLI::Option* operator()(Value* value) const {
    return command.add_option(row.name, *value, row.help)->type_name(row.type);
  }
};

}  // namespace

void AddOptionRows(CLI::App& command, std::initializer_list<OptionRow> rows) {
  for (const OptionRow& row : rows) {
    CLI::Option* option = std::visit(AddRow{command, row}, row.value);
    if (row.is == OptionIs::kDefaulted) option->capture_default_str();
    if (row.is == OptionIs::kRequired) option->required();
  }
}

}  // namespace tarvex::cli
