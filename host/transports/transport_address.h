// Connection addresses for the prnif transports: "serial:DEVICE?baud=N&...",
// "tcp:HOST[:PORT]", "dev:PATH", "usbprn[:PRINTER]" and "sim[:FILE.json]",
// parsed and checked. A bare Windows port name ("COM3") is "serial:COM3". Each
// form is a row of the scheme table (transport_schemes.h).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace prnif {

enum class Parity { None, Odd, Even, Mark, Space };
enum class FlowControl { None, RtsCts, XonXoff };

struct SerialAddress {
    std::string device;
    int baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    FlowControl flow = FlowControl::None;
    int gapMs = 0; // ?gap=MS: the quiet gap inside a reply; 0: the transport's own
    bool operator==(const SerialAddress&) const = default;
};

struct TcpAddress {
    std::string host;
    uint16_t port = 9100; // the raw printing port of network printers
    int gapMs = 0;        // ?gap=MS, as for serial
    bool operator==(const TcpAddress&) const = default;
};

struct DeviceAddress {
    std::string path;
    int gapMs = 0; // ?gap=MS, as for serial
    bool operator==(const DeviceAddress&) const = default;
};

// A printer of the USB printer class, as Windows lists it: empty for the first
// one, "N" for the N-th (from 1), or its device path (\\?\usb#...).
struct UsbPrinterAddress {
    std::string printer;
    bool operator==(const UsbPrinterAddress&) const = default;
};

struct SimAddress {
    std::string stateFile; // empty: the simulator's default state
    bool operator==(const SimAddress&) const = default;
};

using TransportAddress = std::variant<SerialAddress, TcpAddress, DeviceAddress, UsbPrinterAddress, SimAddress>;

// A malformed address; the message names the offending part.
class CAddressError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The parts of "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT" (the text after
// "tcp:"); several colons without brackets are a bare IPv6 host and no port.
// The port is left as text, for the caller's own range. Throws CAddressError
// for a missing ']', text after it, or an empty port after ':'.
struct HostAndPort {
    std::string host;
    bool bracketed = false; // written as [IPv6]
    std::optional<std::string> port;
};
HostAndPort SplitHostAndPort(const std::string& text);

// Parses an address with the row of the scheme table it is written in
// (transport_schemes.cpp); throws CAddressError with a readable message.
TransportAddress ParseTransportAddress(const std::string& text);

// The address written back in its canonical form (every serial parameter spelled out).
std::string FormatTransportAddress(const TransportAddress& address);

const char* ParityName(Parity parity);
const char* FlowControlName(FlowControl flow);

} // namespace prnif
