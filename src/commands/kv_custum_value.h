// Builder of the customized-value commands: enter/leave user setting mode,
// value requests, and the customized-value write command.
#pragma once

#include <cstdint>
#include <span>

#include "commands/vanto_cmd_base.h"

// Command IDs of CKVCustumValue that the library uses by name.
enum CustValueCommand : int32_t {
    kCustValueEnterMode = 40,      // enter user setting mode, answered '7', space, NUL
    kCustValueLeaveMode = 41,      // leave user setting mode, not answered
    kCustValueWriteFixedPart = 42, // length of the write command's fixed part
    kCustValueReadSelection = 85,  // value request for the interface selection
};

// Customized setting number 10 holds the interface selection.
inline constexpr uint8_t kInterfaceSelectionSetting = 10;

// One customized setting to write: its number (the n of a value request) and
// its 16-bit value, low byte first, exactly as the three bytes go on the wire.
struct CustomValueRecord {
    uint8_t settingNumber;
    uint8_t valueLow;
    uint8_t valueHigh;
};

class CKVCustumValue : public CVANTOCmdBase {
public:
    // ID 40 enter (8 bytes), 41 leave (9), request IDs (7: 1D 28 45 02 00 06 n),
    // 800 (GS ( F, 7). ID 42 has a length but no bytes. kBuilderOk,
    // kBuilderBadArgument, kBuilderBufferTooSmall or kBuilderNotSupported.
    int32_t BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) override;
    // Table length of `id`, 0 when the class does not support it.
    static uint32_t GetCommandLength(int32_t id);
    // Length of a customized-value write command carrying one record: 9
    // (the fixed part, ID 42, plus 3); 0 if ID 42 had no length.
    static uint32_t GetSingleValueWriteLength();
    // Writes 1D 28 45 pL pH 05 then the records, 6 + 3 x n bytes.
    // kBuilderBadArgument for a null pointer or no records, kBuilderTooManyItems
    // for more than 21844 records, kBuilderBufferTooSmall when the capacity is
    // too small. Nothing is written on failure.
    static int32_t BuildCustomValueWriteCommand(std::span<const CustomValueRecord> records, uint8_t* out,
                                                uint32_t* inOutLength);
};
