// The global options' checks and the callback every command runs through.
#include "cli/global_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/session.h"

namespace prnif::cli {
namespace {

// The commands that declared they take several printers.
std::vector<const CLI::App*>& SeveralPortCommands() {
    // Built on first use and filled while the commands are set up. The pointers do not own the
    // commands, and their order is the order of names in TakePorts's message.
    static std::vector<const CLI::App*> commands;
    return commands;
}

} // namespace

std::optional<TransportAddress> ParsePortAddress(const std::string& port) {
    if (port == kAutoPort) {
        return std::nullopt;
    }
    try {
        return ParseTransportAddress(port);
    } catch (const CAddressError& error) {
        throw CUsageError(std::string("--port: ") + error.what());
    }
}

void AcceptSeveralPorts(CLI::App& command) {
    SeveralPortCommands().push_back(&command);
}

// Must run after parsing, since got_subcommand knows only then which command was named. Every
// address is parsed before the count is checked, so a malformed second --port is reported as such.
void TakePorts(const CLI::App& app, GlobalOptions& global) {
    std::vector<std::optional<TransportAddress>> addresses;
    for (const std::string& port : global.ports) {
        addresses.push_back(ParsePortAddress(port));
    }
    const auto& several = SeveralPortCommands();
    const bool severalPrinters = std::any_of(several.begin(), several.end(),
                                             [&app](const CLI::App* command) { return app.got_subcommand(command); });
    if (global.ports.size() > 1 && !severalPrinters) {
        std::string names;
        for (size_t i = 0; i < several.size(); ++i) {
            // Three commands a, b and c give "a, b and c"; two give "a and b".
            names += (i == 0 ? "" : i + 1 == several.size() ? " and " : ", ") + several[i]->get_name();
        }
        throw CUsageError("--port is given more than once; only " + names + " work on several printers");
    }
    // Without --port the string stays empty and the address unset, which selects the simulated
    // printer. "auto" also leaves the address unset, so autoPort tells the two apart.
    global.port = global.ports.empty() ? std::string() : global.ports.front();
    global.autoPort = global.port == kAutoPort;
    global.address = addresses.empty() ? std::nullopt : addresses.front();
}

// The callback keeps a reference to global, which must outlive the parsing.
void OnRun(CLI::App& command, GlobalOptions& global, std::function<int(const GlobalOptions&)> body) {
    command.callback([&global, body = std::move(body)] {
        global.exitCode = body(global);
        // The changes of a run whose printer state was not saved are lost.
        if (TakeCloseFailure() && *global.exitCode == 0) {
            global.exitCode = kExitFailure;
        }
    });
}

void WarnIgnoredPort(const GlobalOptions& options, const std::string& command, const std::string& why) {
    if (!options.port.empty() || !options.ports.empty()) {
        std::fprintf(stderr, "prnif: %s ignores --port: %s\n", command.c_str(), why.c_str());
    }
}

} // namespace prnif::cli
