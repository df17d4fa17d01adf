// The tool's global options (--port, --trace, --timeout ...), checked once
// the whole command line is parsed, and how a command runs with them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transports/transport_address.h"

namespace CLI {
class App;
}

namespace prnif::cli {

struct GlobalOptions {
    std::vector<std::string> ports; // every --port given (commands that take several printers)
    std::string port;               // the first, as given; empty: the built-in simulated printer
    // `port` parsed, once; none for the built-in simulated printer and for `auto`.
    std::optional<TransportAddress> address;
    bool autoPort = false; // --port auto: the one printer found on this machine's ports
    bool trace = false;
    bool reveal = false; // show the Bluetooth security items in the clear
    bool noProgress = false;
    int timeoutMs = 1000; // the printer's time to answer, for every exchange
    int connectTimeoutMs = 3000;
    std::optional<int> exitCode; // set by the command that ran; unset when none was named
};

// `--port auto`.
inline constexpr const char* kAutoPort = "auto";

// Parses an address given with --port (or in a ports file); throws
// CUsageError. "auto" gives none.
std::optional<TransportAddress> ParsePortAddress(const std::string& port);

// Marks `command` as one that works on several printers (--port more than once).
void AcceptSeveralPorts(CLI::App& command);

// Checks every --port and sets global.port and global.address from the first;
// several only for a command that accepts them (CUsageError otherwise).
void TakePorts(const CLI::App& app, GlobalOptions& global);

// Makes `command` run `body` with the global options once the whole command
// line has been parsed and checked; the body's exit code goes to
// global.exitCode. A body's CUsageError ends the tool with exit 2, any other
// exception with exit 1.
void OnRun(CLI::App& command, GlobalOptions& global, std::function<int(const GlobalOptions&)> body);

// Says on stderr that `command` does not use the --port given, and why.
void WarnIgnoredPort(const GlobalOptions& options, const std::string& command, const std::string& why);

} // namespace prnif::cli
