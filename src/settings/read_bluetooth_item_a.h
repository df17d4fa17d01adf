// Reading Bluetooth item 'A', which the printer sends in up to ten parts.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"

// The one-byte answers of a transfer in parts: ACK asks for the next part, CAN
// ends the transfer.
inline constexpr uint8_t kAcknowledgePart = 0x06;
inline constexpr uint8_t kEndTransfer = 0x18;

// Sends one such byte with the exchange's retry limit.
inline int32_t SendControlByte(CComuIFSetEngine& engine, uint8_t byte) {
    return engine.SendCommand(&byte, 1);
}

// Sends the query for item 'A' (kIFReadBtItemA) and collects its parts ("7z", flag 0x41
// while more follow, 0x40 on the last), answering each part that announces more
// with 0x06 and ending every transfer it started with 0x18. `destination` (80
// bytes) holds the NUL-terminated text received so far after every part, at most
// 79 characters; a longer text gives PRNIF_ERR_UNEXPECTED_REPLY, ten parts that
// all announce more PRNIF_ERR_NO_REPLY.
int32_t ReadBluetoothItemA(CComuIFSetEngine& engine, char* destination);
