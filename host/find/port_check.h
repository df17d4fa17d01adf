// Looking for the printer among this machine's ports, for `--port auto`:
// every listed serial port gets a speed detection, every USB printer node one
// probe; exactly one printer found is the port to use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "find/speed_detection.h"
#include "transports/port_enumeration.h"

namespace prnif::find {

struct PortCheck {
    PortCandidate port;
    std::optional<std::string> printerAddress; // the address to use, when a printer answered
    PrinterAnswer answer;
    std::string note; // why no printer: "no answer at 9600, ...", "cannot open: ..."
};

// Checks each candidate in turn; a busy one (PortCandidate::busy) is not
// opened at all.
std::vector<PortCheck> CheckPorts(const std::vector<PortCandidate>& ports, const DetectionLimits& limits);

// The single printer's address; with none or several, throws
// std::runtime_error whose message lists what was checked.
std::string ChooseAutoPort(const std::vector<PortCheck>& checks);

} // namespace prnif::find
