// The callback every command runs through (see OnRun in commands.h).
#include "cli/commands.h"

#include <CLI/CLI.hpp>

namespace prnif::cli {

void OnRun(CLI::App& command, GlobalOptions& global, std::function<int(const GlobalOptions&)> body) {
    command.callback([&global, body = std::move(body)] { global.exitCode = body(global); });
}

} // namespace prnif::cli
