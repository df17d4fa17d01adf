// The callback every command runs through (see OnRun in commands.h).
#include "cli/commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace prnif::cli {

void OnRun(CLI::App& command, GlobalOptions& global, std::function<int(const GlobalOptions&)> body) {
    command.callback([&global, body = std::move(body)] { global.exitCode = body(global); });
}

void WarnIgnoredPort(const GlobalOptions& options, const std::string& command, const std::string& why) {
    if (!options.port.empty() || !options.ports.empty()) {
        std::fprintf(stderr, "prnif: %s ignores --port: %s\n", command.c_str(), why.c_str());
    }
}

} // namespace prnif::cli
