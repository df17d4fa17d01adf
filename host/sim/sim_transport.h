// The simulated printer as a transport in this process, the way the prnif tool
// opens a `sim[:FILE.json]` address.
#pragma once

#include <memory>
#include <string>

#include "sim/simulated_printer.h"
#include "transports/transport_base.h"

namespace prnif::sim {

// The simulated printer, owned and deletable through the transport base.
class CSimTransport : public CTransportBase {
public:
    CSimTransport(const SimConfig& config, std::string description);
    // The printer's state now, with the options it was opened with, written
    // to `path` (SaveSimConfig; throws std::runtime_error).
    void SaveState(const std::string& path) const;
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    uint32_t Purge() override;
    std::string Describe() const override;

private:
    SimOptions openedWith;
    CSimulatedPrinter printer;
    std::string description;
};

// A printer in its default state, or in the state and options of `stateFile`
// when one is named (throws std::runtime_error when it cannot be read). A
// named file that does not exist yet starts the printer in its default state.
std::unique_ptr<CTransportBase> OpenSimTransport(const std::string& stateFile, std::string description);

} // namespace prnif::sim
