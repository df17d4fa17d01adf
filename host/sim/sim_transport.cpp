// The in-process simulated printer behind the transport base.
#include "sim/sim_transport.h"

namespace prnif::sim {

CSimTransport::CSimTransport(const SimConfig& config, std::string text)
    : printer(config), description(std::move(text)) {}

uint32_t CSimTransport::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) {
    return printer.Read(buffer, capacity, count, timeout);
}

uint32_t CSimTransport::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) {
    return printer.Write(data, size, count, timeout);
}

uint32_t CSimTransport::GetStatus() {
    return printer.GetStatus();
}

uint32_t CSimTransport::Purge() {
    return printer.Purge();
}

std::string CSimTransport::Describe() const {
    return description;
}

std::unique_ptr<CTransportBase> OpenSimTransport(const std::string& stateFile, std::string description) {
    const SimConfig config = stateFile.empty() ? SimConfig{} : LoadSimConfig(stateFile);
    return std::make_unique<CSimTransport>(config, std::move(description));
}

} // namespace prnif::sim
