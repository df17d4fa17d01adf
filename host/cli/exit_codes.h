// The tool's exit codes, command by command: the one table the README's
// exit-status table and every command's --help footer are made from.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_errors.h"

namespace CLI {
class App;
}

namespace prnif::cli {

// `check`: the printer holds other values than the file. `check` reports a
// printer it cannot reach with kExitFailure, so that 3 has one meaning there.
constexpr int kExitDiffers = 3;

struct ExitCode {
    int code;
    std::string meaning;
};

struct CommandExitCodes {
    std::string command; // as typed after `prnif`: "show", "bt-security set"
    std::vector<ExitCode> codes;
};

// Every command's codes, each with its meaning for that command, in
// `prnif --help`'s order.
const std::vector<CommandExitCodes>& ExitCodeTable();

// "Exit status: 0 success, 1 ..." for `command`'s --help.
std::string ExitCodesHelp(const std::string& command);

// The README's table (Markdown): a row per code and meaning, with the
// commands that give it.
std::string ExitCodesMarkdown();

// Gives every command below `app` its exit-status footer; a command missing
// from the table is an error the tests catch (std::logic_error).
void AddExitCodeFooters(CLI::App& app);

} // namespace prnif::cli
