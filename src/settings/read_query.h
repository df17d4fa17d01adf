// The single control bytes (ACK, CAN) of the multi-part transfer.
#pragma once

#include <cstdint>

#include "engine/base_engine.h"

// Sends one byte (0x06 or 0x18) with the read retry limit.
int32_t SendControlByte(CBaseEngine& engine, uint8_t byte);
