// The one place that turns an address into a live transport.
#include "transports/open_transport.h"

#include "transports/device_transport.h"
#include "transports/serial_transport.h"
#include "transports/tcp_transport.h"

#include <stdexcept>

namespace prnif {

// Tries the stream kinds first: serial, TCP and device file all give a CStreamTransport, so they
// share the interrupt and gap setup that follows. A USB printer gets the timing alone, and what
// remains goes to the host's simulator callback. The string overload parses its text and then
// takes the same path.
std::unique_ptr<CTransportBase> OpenTransport(const TransportAddress& address, const OpenOptions& options) {
    ReadTiming timing;
    timing.replyTimeout = options.replyTimeout;
    std::unique_ptr<CStreamTransport> stream;
    if (const auto* serial = std::get_if<SerialAddress>(&address)) {
        stream = OpenSerial(*serial, timing);
    } else if (const auto* tcp = std::get_if<TcpAddress>(&address)) {
        stream = ConnectTcp(*tcp, options.connectTimeout, timing);
    } else if (const auto* device = std::get_if<DeviceAddress>(&address)) {
        stream = OpenDevice(*device, timing);
    }
    if (stream) {
        stream->SetInterrupt(options.interrupt);
        // ?gap=MS: how long the line may pause inside a reply before the
        // transport hands over what came and answers "more is coming".
        const int gap = std::visit(
            [](const auto& a) {
                // An address type without gapMs still has to compile in this visitor; it yields 0,
                // which leaves the gap as the opener set it.
                if constexpr (requires { a.gapMs; }) {
                    return a.gapMs;
                }
                return 0;
            },
            address);
        if (gap > 0) {
            // Starts from the stream's own timing, so only quietGap changes.
            ReadTiming adjusted = stream->Timing();
            adjusted.quietGap = Milliseconds{gap};
            stream->SetTiming(adjusted);
        }
        return stream;
    }
    if (const auto* printer = std::get_if<UsbPrinterAddress>(&address)) {
        return OpenUsbPrinter(*printer, timing);
    }
    if (!options.openSimulator) {
        throw std::runtime_error(FormatTransportAddress(address) + ": this program has no simulated printer");
    }
    // std::get throws std::bad_variant_access for any other kind, so a new address type needs its
    // own branch above.
    return options.openSimulator(std::get<SimAddress>(address));
}

std::unique_ptr<CTransportBase> OpenTransport(const std::string& address, const OpenOptions& options) {
    return OpenTransport(ParseTransportAddress(address), options);
}

} // namespace prnif
