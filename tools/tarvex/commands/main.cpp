// SPDX-License-Identifier: Apache-2.0
// tarvex: a command-line host for the Tarvex PTZ driver module. It loads the
// module at run time, as a camera application does, and shows every frame
// the module sends. The subcommands come from the table in subcommands.cpp.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/subcommand.h"
#include "host/host_module.h"
#include "host/output.h"
#include "host/stop_signal.h"
#include "wire/command_words.h"
#include "wire/errors.h"

#ifndef TARVEX_VERSION
#define TARVEX_VERSION "unknown"
#endif

namespace {

using namespace tarvex::cli;

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The exit-status table, with a column per command where they differ on
// purpose: a monitor's Ctrl-C is its normal end, and a closed standard
// output ends a command that drives no camera as a pipeline ends.
std::string ExitTable() {
  std::string table =
      "Exit status:\n"
      "  0    done; a group the commands left moving is named on standard error\n"
      "  1    a run-time failure (module, line, settings), or a command whose result\n"
      "       was not 0; decode and listen: a bad checksum, stray byte or cut-off frame\n"
      "  2    a bad command line\n"
      "  130  ended by Ctrl-C, SIGTERM or SIGHUP (jog: also Ctrl-C typed, or its\n"
      "       terminal closing), after stopping each group the run left moving and\n"
      "       giving the line its settings back (a second Ctrl-C ends at once)\n"
      "The status by command, when a stop signal or a closed standard output ends it:\n"
      "  command  signal  closed output\n";
  for (const Subcommand* command : Subcommands())
    table += "  " + Padded(command->name, 9) + Padded(std::to_string(command->onStopSignal), 8) +
             std::to_string(command->onClosedOutput) + "\n";
  return table +
         "With --json every line on standard output is one JSON record, and an error is\n"
         "one record on standard error; the records are described in\n"
         "  @JSON_DOC@\n"
         "Run 'tarvex COMMAND --help' for a command's options.";
}

// The width help fits in, as a terminal's line.
constexpr size_t kHelpColumns = 80;

// CLI11's help with the descriptions broken to fit 80 columns; CLI11 starts
// each continuation line under the description's column.
class FittingFormatter : public CLI::Formatter {
 public:
  std::string make_option_desc(const CLI::Option* option) const override {
    return Wrapped(option->get_description(), DescriptionWidth());
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             Wrapped(sub->get_description(), DescriptionWidth()),
                             get_column_width());
    return out.str();
  }
  // A footer's lines keep their own indent when they are broken.
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    if (footer.empty()) return "";
    std::istringstream lines(footer);
    std::string out;
    std::string line;
    while (std::getline(lines, line)) {
      if (line.size() <= kHelpColumns) {
        out += line + "\n";
        continue;
      }
      const std::string indent = line.substr(0, line.find_first_not_of(' '));
      out +=
          indent + Wrapped(line.substr(indent.size()), kHelpColumns - indent.size(), indent) + "\n";
    }
    return out;
  }

 private:
  size_t DescriptionWidth() const { return kHelpColumns - get_column_width(); }
};

std::string CommandNames() {
  std::string names;
  for (const Subcommand* command : Subcommands()) {
    if (!names.empty()) names += ", ";
    names += command->name;
  }
  return names;
}

// What a path option takes, in words ("a path", "a folder"); null for any
// other option.
const char* PathKind(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  if (type == "PATH") return "a path";
  if (type == "DIR") return "a folder";
  return nullptr;
}

// A path option may not be given empty: an unset variable in a script must
// not quietly mean "none".
CLI::Validator NotEmpty(const char* what) {
  return CLI::Validator(
      [what](std::string& value) {
        return value.empty() ? std::string("an empty value is not ") + what : std::string();
      },
      "", "NotEmpty");
}

void RequireValues(CLI::App& app) {
  for (CLI::Option* option : app.get_options())
    if (const char* kind = PathKind(*option)) option->check(NotEmpty(kind));
}

void AddGlobalOptions(CLI::App& app, GlobalOptions* global) {
  AddOptionRows(
      app,
      {
          {"--module", &global->module, "PATH",
           "path of the module (default: beside this program, then ../lib/tarvex/ from it); a "
           "name without a folder is taken in the working directory"},
          {"--json", &global->json, nullptr, "machine-readable output, one JSON record a line"},
          {"--workdir", &global->workdir, "DIR",
           "folder to run in (the module keeps speeds in its ini/PTZ.ini)"},
      });
}

std::string Describe(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = app.get_option_no_throw(name);
  for (const CLI::App* parent = app.get_parent(); option == nullptr && parent != nullptr;
       parent = parent->get_parent())
    option = parent->get_option_no_throw(name);
  if (option == nullptr) return "";
  return " " + option->get_type_name() + " (" + option->get_description() + ")";
}

// The options a command takes, its parent's too, as typed ("--address").
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent())
    for (const CLI::Option* option : app->get_options())
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  return names;
}

// "The following argument was not expected: --adress": said as an option
// it does not know, with the nearest one it does.
std::string UnexpectedWords(const CLI::App& failed, const std::string& text) {
  const std::string marker = "not expected: ";
  const size_t at = text.find(marker);
  if (at == std::string::npos) return text;
  std::istringstream words(text.substr(at + marker.size()));
  std::string word;
  while (words >> word && word.rfind("--", 0) != 0) {
  }
  if (word.rfind("--", 0) != 0) return text;
  const std::string option = word.substr(0, word.find('='));
  const std::string near = NearMiss(option, OptionNames(failed));
  return "unknown option " + option + (near.empty() ? "" : ": did you mean " + near + "?");
}

// CLI11's generic words, said as what the option takes.
std::string Rephrase(const CLI::App& failed, const CLI::Error& error) {
  const std::string text = error.what();
  const std::string kind = error.get_name();
  const size_t colon = text.find(':');
  const std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
  if (kind == "RequiredError") {
    if (text.rfind("A subcommand", 0) == 0)
      return "a command is required (commands: " + CommandNames() + ")";
    const std::string option = text.substr(0, text.find(" is required"));
    return option + " is required:" + Describe(failed, option);
  }
  if (kind == "ArgumentMismatch" && !name.empty()) {
    if (text.find("missing") != std::string::npos)
      return name + " needs a value:" + Describe(failed, name);
    if (text.find("At Most") != std::string::npos)
      return name + " was given more than once: give it once";
  }
  if (kind == "ValidationError" && !name.empty()) return text;
  // CLI11 names this error after the command, not its kind.
  if (text.rfind("The following argument", 0) == 0) return UnexpectedWords(failed, text);
  return text;
}

// CLI11 reads "--port=" as "--port" and takes the next word for the path:
// an unset variable in "--port=$PORT up" must be refused like "--port ''".
std::string EmptyPathOption(const CLI::App& app, int argc, char** argv) {
  std::vector<const CLI::App*> commands = {&app};
  for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command);
  for (int i = 1; i < argc; ++i) {
    for (const CLI::App* command : commands)
      for (const CLI::Option* option : command->get_options()) {
        const char* kind = PathKind(*option);
        if (kind == nullptr) continue;
        for (const std::string& name : option->get_lnames())
          if (argv[i] == "--" + name + "=") return "--" + name + ": an empty value is not " + kind;
      }
  }
  return "";
}

bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) return true;
  return false;
}

int Report(int status, const std::string& message, bool json) {
  if (json) {
    const std::string record =
        JsonRecord("error").Int("status", status).Text("message", message).str() + "\n";
    std::fputs(record.c_str(), stderr);
  } else {
    Notice(message);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();
  CLI::App app{"tarvex: drive a camera head through the Tarvex module, watch a bus, decode"};
  app.formatter(std::make_shared<FittingFormatter>());
  app.set_version_flag("--version", std::string("tarvex ") + TARVEX_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  // The JSON document where this copy's package put it.
  std::string footer = ExitTable();
  footer.replace(footer.find("@JSON_DOC@"), 10, DocumentPath("json.md"));
  app.footer(footer);
  GlobalOptions global;
  AddGlobalOptions(app, &global);
  RequireValues(app);
  for (const Subcommand* row : Subcommands()) {
    CLI::App& command = *app.add_subcommand(row->name, row->help);
    row->addOptions(command);
    RequireValues(command);
  }
  const bool json = WantsJson(argc, argv);
  const std::string emptyPath = EmptyPathOption(app, argc, argv);
  if (!emptyPath.empty()) return Report(kExitUsage, emptyPath, json);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      return Report(kExitUsage,
                    "unknown command " + Quoted(app.remaining().front()) +
                        " (commands: " + CommandNames() + ")",
                    json);
    }
    const CLI::App* failed = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    const std::string help =
        failed == &app ? "tarvex --help" : "tarvex " + failed->get_name() + " --help";
    return Report(kExitUsage, Rephrase(*failed, error) + "; see '" + help + "'", json);
  }

  try {
    for (const Subcommand* row : Subcommands())
      if (*app.get_subcommand(row->name)) return row->run(global);
  } catch (const UsageError& error) {
    return Report(kExitUsage, error.what(), json);
  } catch (const OutputClosedError&) {
    return kExitDone;
  } catch (const RunError& error) {
    return Report(kExitFailure, error.what(), json);
  } catch (const std::exception& error) {
    return Report(kExitFailure, error.what(), json);
  }
  return kExitUsage;
}
