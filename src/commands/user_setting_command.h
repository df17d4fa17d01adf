// Assembly of a user-setting command of any function: 1D 28 45 pL pH fn a payload.
#pragma once

#include <cstdint>

#include "commands/byte_list.h"

// The two length bytes count the function byte, the item and the payload, so a
// command can describe at most 65535 - 2 payload bytes.
constexpr uint32_t kMaxUserSettingPayload = 65533;

// Replaces the contents of `out` with 1D 28 45 pL pH fn a and the payload,
// 7 + payload.size() bytes; pL/pH hold the low 16 bits of payload.size() + 2.
// No limit and no status of its own: checking the result against a destination
// is the caller's task. May throw std::bad_alloc while `out` grows.
void AssembleUserSettingCommand(uint8_t fn, uint8_t a, const ByteList& payload, ByteList& out);
