// Parsing and formatting of transport addresses.
#include "transports/transport_address.h"

#include <set>
#include <sstream>

#include "common/number_text.h"

namespace prnif {
namespace {

// A whole decimal number within [low, high], or CAddressError naming `what`.
long ParseNumber(const std::string& text, long low, long high, const std::string& what) {
    return static_cast<long>(ParseUnsignedOrThrow<CAddressError>(
        text, static_cast<uint64_t>(low), static_cast<uint64_t>(high), NumberForm::Decimal, what));
}

SerialAddress ParseSerial(const std::string& rest) {
    SerialAddress address;
    const size_t question = rest.find('?');
    address.device = rest.substr(0, question);
    if (address.device.empty()) {
        throw CAddressError("serial: needs a device, as in serial:/dev/ttyUSB0?baud=9600");
    }
    if (question == std::string::npos) {
        return address;
    }
    std::set<std::string> seen;
    std::stringstream query(rest.substr(question + 1));
    std::string pair;
    while (std::getline(query, pair, '&')) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw CAddressError("serial parameter \"" + pair + "\" is not of the form NAME=VALUE");
        }
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        if (!seen.insert(key).second) {
            throw CAddressError("serial parameter \"" + key + "\" is given twice");
        }
        if (key == "gap") {
            address.gapMs = static_cast<int>(ParseNumber(value, 1, 60000, "gap"));
        } else if (key == "baud") {
            address.baudRate = static_cast<int>(ParseNumber(value, 1, 4000000, "baud"));
        } else if (key == "bits") {
            address.dataBits = static_cast<int>(ParseNumber(value, 5, 8, "bits"));
        } else if (key == "stop") {
            address.stopBits = static_cast<int>(ParseNumber(value, 1, 2, "stop"));
        } else if (key == "parity") {
            static const std::pair<const char*, Parity> names[] = {{"none", Parity::None},
                                                                   {"odd", Parity::Odd},
                                                                   {"even", Parity::Even},
                                                                   {"mark", Parity::Mark},
                                                                   {"space", Parity::Space}};
            bool found = false;
            for (const auto& [name, parity] : names) {
                if (value == name) {
                    address.parity = parity;
                    found = true;
                }
            }
            if (!found) {
                throw CAddressError("parity must be none, odd, even, mark or space, not \"" + value + "\"");
            }
        } else if (key == "flow") {
            if (value == "none") {
                address.flow = FlowControl::None;
            } else if (value == "rtscts") {
                address.flow = FlowControl::RtsCts;
            } else if (value == "xonxoff") {
                address.flow = FlowControl::XonXoff;
            } else {
                throw CAddressError("flow must be none, rtscts or xonxoff, not \"" + value + "\"");
            }
        } else {
            throw CAddressError("unknown serial parameter \"" + key +
                                "\" (known: baud, bits, parity, stop, flow, gap)");
        }
    }
    return address;
}

TcpAddress ParseTcp(const std::string& rest) {
    const HostAndPort split = SplitHostAndPort(rest);
    // "::1:1" could be ::1 port 1 or the address ::1:1: only brackets say.
    if (!split.bracketed && split.host.find(':') != std::string::npos) {
        throw CAddressError("tcp: write an IPv6 address in brackets, as in tcp:[::1] or tcp:[::1]:9100, not \"" + rest +
                            "\"");
    }
    TcpAddress address;
    address.host = split.host;
    if (address.host.empty()) {
        throw CAddressError("tcp: needs a host, as in tcp:192.168.1.50 or tcp:printer.local:9100");
    }
    if (split.port) {
        address.port = static_cast<uint16_t>(ParseNumber(*split.port, 1, 65535, "tcp port"));
    }
    return address;
}

} // namespace

HostAndPort SplitHostAndPort(const std::string& text) {
    HostAndPort split;
    if (!text.empty() && text.front() == '[') {
        // [IPv6 literal] with an optional :PORT after the bracket.
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            throw CAddressError("tcp: address \"" + text + "\" lacks its closing ']'");
        }
        split.host = text.substr(1, close - 1);
        split.bracketed = true;
        const std::string tail = text.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':') {
                throw CAddressError("tcp: unexpected \"" + tail + "\" after ']'");
            }
            split.port = tail.substr(1);
        }
    } else if (text.find(':') != text.rfind(':')) {
        // Several colons and no brackets: a bare IPv6 address without a port.
        split.host = text;
    } else {
        const size_t colon = text.find(':');
        split.host = text.substr(0, colon);
        if (colon != std::string::npos) {
            split.port = text.substr(colon + 1);
        }
    }
    if (split.port && split.port->empty()) {
        throw CAddressError("tcp: empty port after ':'");
    }
    return split;
}

namespace {

// tcp: and dev: take one parameter, ?gap=MS; it is split off here.
int TakeGap(std::string& rest, const std::string& scheme) {
    const size_t question = rest.find('?');
    if (question == std::string::npos) {
        return 0;
    }
    const std::string query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (query.rfind("gap=", 0) != 0 || query.find('&') != std::string::npos) {
        throw CAddressError(scheme + ": the only parameter is gap=MS, not \"" + query + "\"");
    }
    return static_cast<int>(ParseNumber(query.substr(4), 1, 60000, "gap"));
}

// COM1 to COM256, in any case: what Windows users call their serial ports.
bool IsWindowsPortName(const std::string& text) {
    if (text.size() < 4 || text.size() > 6 || (text.compare(0, 3, "COM") != 0 && text.compare(0, 3, "com") != 0)) {
        return false;
    }
    const std::string number = text.substr(3);
    if (number[0] == '0' || number.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    return std::stoi(number) <= 256;
}

} // namespace

TransportAddress ParseTransportAddress(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string scheme = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (scheme == "serial") {
        return ParseSerial(rest);
    }
    if (scheme == "tcp") {
        std::string hostAndPort = rest;
        const int gap = TakeGap(hostAndPort, "tcp");
        TcpAddress address = ParseTcp(hostAndPort);
        address.gapMs = gap;
        return address;
    }
    if (scheme == "dev") {
        std::string path = rest;
        const int gap = TakeGap(path, "dev");
        if (path.empty()) {
            throw CAddressError("dev: needs a device path, as in dev:/dev/usb/lp0");
        }
        return DeviceAddress{path, gap};
    }
    if (scheme == "usbprn") {
        return UsbPrinterAddress{rest};
    }
    if (IsWindowsPortName(text)) {
        return SerialAddress{text};
    }
    if (scheme == "sim") {
        if (colon != std::string::npos && rest.empty()) {
            throw CAddressError("sim: needs a state file after ':', or use plain \"sim\"");
        }
        return SimAddress{rest};
    }
    throw CAddressError("unknown connection \"" + text +
                        "\": use serial:DEVICE[?baud=N&bits=8&parity=none&stop=1&flow=none], tcp:HOST[:PORT], "
                        "dev:PATH, usbprn[:N|PATH], COMn or sim[:FILE.json]");
}

const char* ParityName(Parity parity) {
    switch (parity) {
    case Parity::None:
        return "none";
    case Parity::Odd:
        return "odd";
    case Parity::Even:
        return "even";
    case Parity::Mark:
        return "mark";
    case Parity::Space:
        return "space";
    }
    return "none";
}

const char* FlowControlName(FlowControl flow) {
    switch (flow) {
    case FlowControl::None:
        return "none";
    case FlowControl::RtsCts:
        return "rtscts";
    case FlowControl::XonXoff:
        return "xonxoff";
    }
    return "none";
}

std::string FormatTransportAddress(const TransportAddress& address) {
    struct Formatter {
        std::string operator()(const SerialAddress& a) const {
            return "serial:" + a.device + "?baud=" + std::to_string(a.baudRate) +
                   "&bits=" + std::to_string(a.dataBits) + "&parity=" + ParityName(a.parity) +
                   "&stop=" + std::to_string(a.stopBits) + "&flow=" + FlowControlName(a.flow) +
                   (a.gapMs > 0 ? "&gap=" + std::to_string(a.gapMs) : "");
        }
        std::string operator()(const TcpAddress& a) const {
            const bool v6 = a.host.find(':') != std::string::npos;
            return "tcp:" + (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port) +
                   (a.gapMs > 0 ? "?gap=" + std::to_string(a.gapMs) : "");
        }
        std::string operator()(const DeviceAddress& a) const {
            return "dev:" + a.path + (a.gapMs > 0 ? "?gap=" + std::to_string(a.gapMs) : "");
        }
        std::string operator()(const UsbPrinterAddress& a) const {
            return a.printer.empty() ? "usbprn" : "usbprn:" + a.printer;
        }
        std::string operator()(const SimAddress& a) const { return a.stateFile.empty() ? "sim" : "sim:" + a.stateFile; }
    };
    return std::visit(Formatter{}, address);
}

} // namespace prnif
