// The one place that turns an address into a live transport.
#include "transports/open_transport.h"

#include "sim/simulated_printer.h"
#include "transports/device_transport.h"
#include "transports/serial_transport.h"
#include "transports/tcp_transport.h"

namespace prnif {
namespace {

// The simulated printer, owned and deletable through the transport base.
class CSimTransport : public CTransportBase {
public:
    CSimTransport(const sim::SimConfig& config, std::string text) : printer(config), description(std::move(text)) {}
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override {
        return printer.Read(buffer, capacity, count, timeout);
    }
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override {
        return printer.Write(data, size, count, timeout);
    }
    uint32_t GetStatus() override { return printer.GetStatus(); }
    uint32_t Purge() override { return printer.Purge(); }
    std::string Describe() const override { return description; }

private:
    sim::SimulatedPrinter printer;
    std::string description;
};

} // namespace

std::unique_ptr<CTransportBase> OpenTransport(const TransportAddress& address, const OpenOptions& options) {
    ReadTiming timing;
    timing.replyTimeout = options.replyTimeout;
    if (const auto* serial = std::get_if<SerialAddress>(&address)) {
        return OpenSerial(*serial, timing);
    }
    if (const auto* tcp = std::get_if<TcpAddress>(&address)) {
        return ConnectTcp(*tcp, options.connectTimeout, timing);
    }
    if (const auto* device = std::get_if<DeviceAddress>(&address)) {
        return OpenDevice(*device, timing);
    }
    const auto& simulated = std::get<SimAddress>(address);
    const sim::SimConfig config =
        simulated.stateFile.empty() ? sim::SimConfig{} : sim::LoadSimConfig(simulated.stateFile);
    return std::make_unique<CSimTransport>(config, FormatTransportAddress(address));
}

std::unique_ptr<CTransportBase> OpenTransport(const std::string& address, const OpenOptions& options) {
    return OpenTransport(ParseTransportAddress(address), options);
}

} // namespace prnif
