// Connection addresses for the prnif transports: "serial:DEVICE?baud=N&...",
// "tcp:HOST[:PORT]", "dev:PATH" and "sim[:FILE.json]", parsed and checked.
#pragma once

#include <cstdint>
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
};

struct TcpAddress {
    std::string host;
    uint16_t port = 9100; // the raw printing port of network printers
};

struct DeviceAddress {
    std::string path;
};

struct SimAddress {
    std::string stateFile; // empty: the simulator's default state
};

using TransportAddress = std::variant<SerialAddress, TcpAddress, DeviceAddress, SimAddress>;

// A malformed address; the message names the offending part.
class CAddressError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Parses an address; throws CAddressError with a readable message.
TransportAddress ParseTransportAddress(const std::string& text);

// The address written back in its canonical form (every serial parameter spelled out).
std::string FormatTransportAddress(const TransportAddress& address);

const char* ParityName(Parity parity);
const char* FlowControlName(FlowControl flow);

} // namespace prnif
