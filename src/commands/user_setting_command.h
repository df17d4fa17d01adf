// Assembly of a user-setting command of any function: 1D 28 45 pL pH fn a payload.
#pragma once

#include <cstdint>

#include "commands/byte_list.h"

// Function bytes (fn) of the user-setting commands the library forms.
enum UserSettingFunction : uint8_t {
    kFnEnterUserSettingMode = 0x01, // "IN"
    kFnLeaveUserSettingMode = 0x02, // "OUT"
    kFnCustomValueWrite = 0x05,     // setting number and 16-bit value, repeated
    kFnCustomValueRequest = 0x06,   // setting number
    kFnSetSerial = 0x0B,            // item number, then the value
    kFnGetSerial = 0x0C,            // item number
    kFnSetBluetoothItem = 0x0D,     // item code, then the text or bytes
    kFnGetBluetoothItem = 0x0E,     // item code
    kFnSetUsbClass = 0x0F,          // item number 1, then '0' + class
    kFnGetUsbClass = 0x10,          // item number 1
};

// The two length bytes count the function byte, the item and the payload, so a
// command can describe at most 65535 - 2 payload bytes.
constexpr uint32_t kMaxUserSettingPayload = 65533;

// Replaces the contents of `out` with 1D 28 45 pL pH fn a and the payload,
// 7 + payload.size() bytes; pL/pH hold the low 16 bits of payload.size() + 2.
// No limit and no status of its own: checking the result against a destination
// is the caller's task. May throw std::bad_alloc while `out` grows.
void AssembleUserSettingCommand(uint8_t fn, uint8_t a, const ByteList& payload, ByteList& out);
