// The in-process simulated printer behind the transport base.
#include "sim/sim_transport.h"

#include <filesystem>
#include <system_error>

#include "common/os_support.h"

namespace prnif::sim {

CSimTransport::CSimTransport(const SimConfig& config, std::string text)
    : openedWith(config.options), printer(config), description(std::move(text)) {}

void CSimTransport::SaveState(const std::string& path) const {
    // State() returns a copy taken under the printer's lock, so the file is written after that
    // lock is released and does not hold up other calls on the printer.
    SaveSimConfig(path, SimConfig{printer.State(), openedWith});
}

uint32_t CSimTransport::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) {
    // The printer ignores the time-out: whether a read waits at all depends on its
    // readWaitsForReply option.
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
    std::error_code unreadable;
    // An empty name skips the lookup. The error_code overload returns false instead of throwing
    // when the lookup fails, so LoadSimConfig runs only for a path seen to exist.
    const bool exists = !stateFile.empty() && std::filesystem::exists(FilePath(stateFile), unreadable);
    const SimConfig config = exists ? LoadSimConfig(stateFile) : SimConfig{};
    return std::make_unique<CSimTransport>(config, std::move(description));
}

} // namespace prnif::sim
