// The query half of every read: build one table command and send it, and the
// single control bytes (ACK, CAN) of the multi-part transfer.
#pragma once

#include <cstdint>

#include "commands/vanto_cmd_base.h"
#include "engine/base_engine.h"

// Every read sends with this many retries and polls its answer this many times.
inline constexpr int32_t kReadRetryLimit = 5;
inline constexpr int32_t kReadPollLimit = 50;

// Builds command `id` with `builder` into a zero-filled buffer of `length` bytes
// (the table length of the builder's class) and sends it. A length of 0 means the
// class does not know the ID: -9997. -45 when the buffer cannot be obtained, the
// mapped builder status when building fails, otherwise the result of SendBytes.
int32_t SendTableQuery(CBaseEngine& engine, CVANTOCmdBase& builder, int32_t id, uint32_t length);

// Sends one byte (0x06 or 0x18) with the read retry limit.
int32_t SendControlByte(CBaseEngine& engine, uint8_t byte);
