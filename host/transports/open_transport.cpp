// The one place that turns an address into a live transport.
#include "transports/open_transport.h"

#include "transports/device_transport.h"
#include "transports/serial_transport.h"
#include "transports/tcp_transport.h"

#include <stdexcept>

namespace prnif {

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
    if (!options.openSimulator) {
        throw std::runtime_error(FormatTransportAddress(address) + ": this program has no simulated printer");
    }
    return options.openSimulator(std::get<SimAddress>(address));
}

std::unique_ptr<CTransportBase> OpenTransport(const std::string& address, const OpenOptions& options) {
    return OpenTransport(ParseTransportAddress(address), options);
}

} // namespace prnif
