// The prnif subcommands' registrations: each adds its subcommand with its
// options and help text, and the callback that runs it (each command's code
// lives in its own file). main() calls them in the order `prnif --help` lists
// them.
#pragma once

#include "cli/global_options.h"

namespace CLI {
class App;
}

namespace prnif::cli {

void AddShowCommand(CLI::App& app, GlobalOptions& global);
void AddSetCommand(CLI::App& app, GlobalOptions& global);
void AddBtSecurityCommand(CLI::App& app, GlobalOptions& global);
void AddBtItemCommand(CLI::App& app, GlobalOptions& global);
void AddModeCommand(CLI::App& app, GlobalOptions& global);
void AddSettingModeCommand(CLI::App& app, GlobalOptions& global);
void AddCommandCommand(CLI::App& app, GlobalOptions& global);
void AddSimCommand(CLI::App& app, GlobalOptions& global);
void AddExportCommand(CLI::App& app, GlobalOptions& global);
void AddCheckAndApplyCommands(CLI::App& app, GlobalOptions& global);
void AddFindCommand(CLI::App& app, GlobalOptions& global);
// Adds nothing in a tool built without the settings page.
void AddServeCommand(CLI::App& app, GlobalOptions& global);

} // namespace prnif::cli
