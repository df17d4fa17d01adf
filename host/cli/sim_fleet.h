// `prnif sim`'s arguments, and its fleet of printers (sim_fleet.cpp), which
// sim_command.cpp starts for --count N.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prnif::cli {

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

// `prnif sim --listen tcp:... --count N`.
int RunSimFleet(const SimArgs& args, const std::string& host, uint16_t firstPort);

} // namespace prnif::cli
