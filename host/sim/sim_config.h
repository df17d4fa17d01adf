// The simulator's state and options together, and their JSON form (see
// README.md): what `prnif sim --state FILE` and `--port sim:FILE` read.
#pragma once

#include <string>

#include "sim/printer_state.h"
#include "sim/sim_options.h"

namespace prnif::sim {

// Initial state and options together, as read from a JSON file.
struct SimConfig {
    PrinterState state = DefaultState();
    SimOptions options;
};

// Throw std::runtime_error with a readable message on malformed input.
SimConfig ParseSimConfig(const std::string& jsonText);
SimConfig LoadSimConfig(const std::string& path);
std::string SimConfigToJson(const SimConfig& config);
// Writes the JSON form to `path` (readable by its owner only: the state holds
// the Bluetooth security items), replacing the file in one step.
void SaveSimConfig(const std::string& path, const SimConfig& config);

} // namespace prnif::sim
