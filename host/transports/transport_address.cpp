// Splitting a TCP host from its port, and the names of the serial line settings.
#include "transports/transport_address.h"

namespace prnif {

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

} // namespace prnif
