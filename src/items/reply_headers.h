// The headers of the printer's answers to the item queries: '7' and a byte
// that names the kind of answer. The parsers search a reply for them.
#pragma once

#include <cstdint>

inline constexpr uint8_t kCustomValueReplyHeader[] = {0x37, 0x27};   // customized-value query
inline constexpr uint8_t kSerialReplyHeader[] = {0x37, 0x33};        // baud rate, serial items 2 to 4
inline constexpr uint8_t kUsbClassReplyHeader[] = {0x37, 0x52};      // USB class query
inline constexpr uint8_t kBluetoothItemReplyHeader[] = {0x37, 0x4A}; // Bluetooth item query
inline constexpr uint8_t kBluetoothPartReplyHeader[] = {0x37, 0x7A}; // Bluetooth item 'A', sent in parts
