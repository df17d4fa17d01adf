// The byte forms of the printer's replies: a two-byte header ('7' and a kind
// byte) or a '_' frame, the answer, and a closing NUL.
#pragma once

#include <cstdint>
#include <string>

#include "sim/printer_state.h"

namespace prnif::sim {

// Kind bytes that follow '7' in a reply header.
inline constexpr uint8_t kHeaderCustomValue = 0x27; // "7'"
inline constexpr uint8_t kHeaderSerial = 0x33;      // "73"
inline constexpr uint8_t kHeaderUsb = 0x52;         // "7R"
inline constexpr uint8_t kHeaderBluetooth = 0x4A;   // "7J"
inline constexpr uint8_t kHeaderItemAPart = 0x7A;   // "7z"

// '7', space, NUL: entry into user setting mode acknowledged.
Bytes EnterAcknowledgement();
// '7' kind, item in decimal digits, 0x1F, value in decimal digits, NUL.
Bytes NumberReply(uint8_t kind, uint32_t item, uint32_t value);
// '7' kind, item in decimal digits, 0x1F, one raw value byte, NUL.
Bytes ByteReply(uint8_t kind, uint32_t item, uint8_t value);
// "7J", item code, text, NUL.
Bytes TextReply(uint8_t code, const Bytes& text);
// "7z", 0x41 when more parts follow or 0x40 for the last, item code, text, NUL.
Bytes TextPartReply(bool moreFollows, uint8_t code, const Bytes& text);
// '_', both values little-endian, NUL.
Bytes FramedReply(const InfoPair& pair);
// '7', '\', text, NUL: the answer to a real-time mode change.
Bytes ModeChangeReply(const std::string& text);

} // namespace prnif::sim
