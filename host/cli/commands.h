// The prnif subcommands. Each checks its arguments first (UsageError, before
// any traffic), then opens a session and talks to the printer; each returns
// the process exit code.
#pragma once

#include <string>
#include <vector>

#include "cli/session.h"

namespace prnif::cli {

struct ShowArgs {
    std::vector<std::string> items; // empty: all twelve
    bool json = false;
    int infoVariant = 0; // which interface-information request (0 or 1)
};
int RunShow(const GlobalOptions& options, const ShowArgs& args);

int RunSet(const GlobalOptions& options, const std::vector<std::string>& assignments);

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
    bool reveal = false;
};
int RunSim(const SimArgs& args);

// Parses a Bluetooth item code: one character ("1", "A", "Q") or 0xNN.
uint8_t ParseItemCode(const std::string& text);

} // namespace prnif::cli
