// The prnif subcommands. Each checks its arguments first (CUsageError, before
// any traffic), then opens a session and talks to the printer; each returns
// the process exit code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/session.h"

namespace CLI {
class App;
}

namespace prnif::cli {

// One registration function per command, defined beside the command's code:
// it adds the subcommand with its options and help text, and the callback
// that runs it. main() calls them in the order `prnif --help` lists them.
void AddShowCommand(CLI::App& app, GlobalOptions& global);
void AddSetCommand(CLI::App& app, GlobalOptions& global);
void AddBtSecurityCommand(CLI::App& app, GlobalOptions& global);
void AddBtItemCommand(CLI::App& app, GlobalOptions& global);
void AddModeCommand(CLI::App& app, GlobalOptions& global);
void AddSettingModeCommand(CLI::App& app, GlobalOptions& global);
void AddCommandCommand(CLI::App& app, GlobalOptions& global);
void AddSimCommand(CLI::App& app, GlobalOptions& global);
void AddSettingsCommands(CLI::App& app, GlobalOptions& global); // export, check, apply
void AddFindCommand(CLI::App& app, GlobalOptions& global);
void AddServeCommand(CLI::App& app, GlobalOptions& global); // host/web/serve_command.cpp

// Checks every --port and sets global.port to the first; several are for
// check, apply and serve only (CUsageError otherwise).
void TakePorts(const CLI::App& app, GlobalOptions& global);

// Makes `command` run `body` with the global options once the whole command
// line has been parsed and checked; the body's exit code goes to
// global.exitCode. A body's CUsageError ends the tool with exit 2, any other
// exception with exit 1.
void OnRun(CLI::App& command, GlobalOptions& global, std::function<int(const GlobalOptions&)> body);

// Says on stderr that `command` does not use the --port given, and why.
void WarnIgnoredPort(const GlobalOptions& options, const std::string& command, const std::string& why);

struct ShowArgs {
    std::vector<std::string> items; // empty: all twelve
    bool json = false;
    int infoVariant = 0; // which interface-information request (0 or 1)
};
int RunShow(const GlobalOptions& options, const ShowArgs& args);

// `force`: also a baud rate that is not a standard one.
int RunSet(const GlobalOptions& options, const std::vector<std::string>& assignments, bool force = false);

int RunBtSecurityShow(const GlobalOptions& options, bool json);
int RunBtSecuritySet(const GlobalOptions& options, const std::vector<std::string>& assignments);

int RunBtItemGet(const GlobalOptions& options, const std::string& item, bool json);
int RunBtItemSet(const GlobalOptions& options, const std::string& item, const std::vector<std::string>& hex);

int RunMode(const GlobalOptions& options, const std::string& mode);
int RunSettingMode(const GlobalOptions& options, const std::string& action);
int RunCommand(const GlobalOptions& options, const std::string& function, const std::string& item,
               const std::vector<std::string>& hex);

struct SimArgs {
    std::string listen; // tcp:[HOST:]PORT, loopback when HOST is left out
    bool pty = false;
    std::string stateFile; // initial state and options (JSON)
    bool log = false;      // the simulator's log on stderr
    std::string saveState; // the state written here when the server stops
    bool reveal = false;
    int baud = 0;  // --pty --baud N: a printer whose line is set to N bit/s (0: any speed works)
    int count = 1; // --listen --count N: N printers, one port each
    std::vector<std::string> printerStates; // --printer-state K=FILE.json: printer K's own changes
};
int RunSim(const SimArgs& args);
// `prnif sim --listen tcp:... --count N` (sim_fleet.cpp).
int RunSimFleet(const SimArgs& args, const std::string& host, uint16_t firstPort);

// Parses a Bluetooth item code: one character ("1", "A", "Q") or 0xNN.
uint8_t ParseItemCode(const std::string& text);

} // namespace prnif::cli
