// `--port auto`: every listed serial port and USB printer device is asked the
// harmless interface-selection read; the one that answers is used.
#include <cstdio>

#include "cli/session.h"
#include "find/port_check.h"

namespace prnif::cli {

std::string ResolveAutoPort() {
    const std::vector<PortCandidate> ports = ListPortCandidates();
    std::fprintf(stderr, "prnif: --port auto: looking for the printer on %zu port(s)\n", ports.size());
    const std::string address = find::ChooseAutoPort(find::CheckPorts(ports, find::DetectionLimits{}));
    std::fprintf(stderr, "prnif: --port auto: using %s\n", address.c_str());
    return address;
}

} // namespace prnif::cli
