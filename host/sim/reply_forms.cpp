// Encoders of the printer's reply forms.
#include "sim/reply_forms.h"

namespace prnif::sim {
namespace {

// Starts a reply with its header; room is reserved up front for the rest.
Bytes Start(std::initializer_list<uint8_t> header, size_t rest) {
    Bytes out;
    out.reserve(header.size() + rest);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

void AppendDecimal(Bytes& out, uint32_t value) {
    std::string digits = std::to_string(value);
    out.insert(out.end(), digits.begin(), digits.end());
}

} // namespace

Bytes EnterAcknowledgement() {
    return {0x37, 0x20, 0x00};
}

Bytes NumberReply(uint8_t kind, uint32_t item, uint32_t value) {
    Bytes out = Start({0x37, kind}, 23);
    AppendDecimal(out, item);
    out.push_back(0x1F);
    AppendDecimal(out, value);
    out.push_back(0x00);
    return out;
}

Bytes ByteReply(uint8_t kind, uint32_t item, uint8_t value) {
    Bytes out = Start({0x37, kind}, 13);
    AppendDecimal(out, item);
    out.push_back(0x1F);
    out.push_back(value);
    out.push_back(0x00);
    return out;
}

Bytes TextReply(uint8_t code, const Bytes& text) {
    Bytes out = Start({0x37, kHeaderBluetooth, code}, text.size() + 1);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
    return out;
}

Bytes TextPartReply(bool moreFollows, uint8_t code, const Bytes& text) {
    Bytes out = Start({0x37, kHeaderItemAPart, static_cast<uint8_t>(moreFollows ? 0x41 : 0x40), code}, text.size() + 1);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
    return out;
}

// A value with a zero byte cannot travel intact: the reply ends at the first
// NUL. The bytes are sent as they are, like a printer would.
Bytes FramedReply(const InfoPair& pair) {
    return {0x5F,
            static_cast<uint8_t>(pair.first & 0xFF),
            static_cast<uint8_t>(pair.first >> 8),
            static_cast<uint8_t>(pair.second & 0xFF),
            static_cast<uint8_t>(pair.second >> 8),
            0x00};
}

Bytes ModeChangeReply(const std::string& text) {
    Bytes out = Start({0x37, 0x5C}, text.size() + 1);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
    return out;
}

} // namespace prnif::sim
