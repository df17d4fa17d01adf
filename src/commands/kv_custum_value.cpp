// Customized-value commands: enter/leave user setting mode, the value
// requests by setting number, and the customized-value write command.
#include "commands/kv_custum_value.h"

#include "commands/command_table.h"
#include "commands/user_setting_command.h"

namespace {
// GS ( E fn 06: asks for the current value of customized setting n.
constexpr CommandRow Request(int32_t id, uint8_t n) {
    // The length field 02 00 counts the function byte and n, not the five bytes before them;
    // Request(47, 8) thus becomes 1D 28 45 02 00 06 08.
    return Fixed(id, 0x1D, 0x28, 0x45, 0x02, 0x00, kFnCustomValueRequest, n);
}

// Several IDs can ask for the same setting: 65, 204 and 369 all send n = 117, so an ID cannot be
// recovered from a setting number.
constexpr CommandRow kRows[] = {
    Fixed(kCustValueEnterMode, 0x1D, 0x28, 0x45, 0x03, 0x00, kFnEnterUserSettingMode, 'I', 'N'),
    Fixed(kCustValueLeaveMode, 0x1D, 0x28, 0x45, 0x04, 0x00, kFnLeaveUserSettingMode, 'O', 'U', 'T'),
    // The fixed part of the customized-value write command; its records are appended.
    LengthOnly(kCustValueWriteFixedPart, 6), Request(45, 111), Request(46, 112), Request(47, 8), Request(48, 9),
    Request(60, 3), Request(61, 5), Request(62, 6), Request(63, 97), Request(64, 98), Request(65, 117), Request(66, 11),
    Request(67, 12), Request(68, 127), Request(70, 101), Request(71, 102), Request(72, 103), Request(73, 104),
    Request(74, 105), Request(80, 100), Request(kCustValueReadSelection, kInterfaceSelectionSetting), Request(190, 119),
    Request(191, 120), Request(192, 121), Request(193, 122), Request(194, 123), Request(195, 124), Request(196, 125),
    Request(197, 126), Request(198, 190), Request(199, 191), Request(200, 192), Request(201, 193), Request(202, 194),
    Request(203, 116), Request(204, 117), Request(280, 118), Request(281, 120), Request(282, 121), Request(283, 122),
    Request(284, 123), Request(285, 124), Request(286, 125), Request(287, 126), Request(288, 127), Request(290, 116),
    Request(291, 120), Request(292, 122), Request(367, 4), Request(368, 116), Request(369, 117), Request(700, 125),
    Request(701, 126), Request(702, 127), Request(703, 123), Request(704, 124),
    Fixed(800, 0x1D, 0x28, 0x46, 0x02, 0x00, 0x61, 0x02), // GS ( F
};
static_assert(IsWellFormed(kRows));
// A row added or dropped by accident stops the build; a deliberate change to the table has to
// update this number too.
static_assert(std::size(kRows) == 59);

// Derived from kRows at compile time, so the lengths callers size their buffers with follow the
// table without a second list to maintain.
constexpr auto kLengths = MakeLengthTable(kRows);
constexpr CommandSet kCommands{kRows, std::size(kRows), kLengths.data()};

constexpr uint32_t kRecordBytes = 3;
// 3 x 21844 + 1 = 65533 still fits the 16-bit length field.
constexpr std::size_t kMaxRecords = 21844;
} // namespace

// ID 42 has no bytes to give here, because its length varies with the records;
// BuildCustomValueWriteCommand forms that command.
int32_t CKVCustumValue::BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) {
    return BuildFromCommandSet(kCommands, IdZeroCheck::kReject, id, out, inOutLength);
}

uint32_t CKVCustumValue::GetCommandLength(int32_t id) {
    return LookupCommandLength(id, kLengths.data());
}

uint32_t CKVCustumValue::GetSingleValueWriteLength() {
    // The zero test keeps an unsupported ID 42 from yielding 3, which a caller would take for a
    // usable length; with the table's 6 the result is 9.
    const uint32_t fixedPart = GetCommandLength(kCustValueWriteFixedPart);
    return fixedPart == 0 ? 0 : fixedPart + kRecordBytes;
}

int32_t CKVCustumValue::BuildCustomValueWriteCommand(std::span<const CustomValueRecord> records, uint8_t* out,
                                                     uint32_t* inOutLength) {
    if (out == nullptr || inOutLength == nullptr || records.empty()) {
        return kBuilderBadArgument;
    }
    // One record more, 21845, would describe 65536 bytes, which the two length bytes would send as
    // 0. Checking before the cast also keeps the 32-bit arithmetic below from wrapping.
    if (records.size() > kMaxRecords) {
        return kBuilderTooManyItems;
    }
    const uint32_t count = static_cast<uint32_t>(records.size());
    const uint32_t fixedPart = GetCommandLength(kCustValueWriteFixedPart);
    const uint32_t length = fixedPart + kRecordBytes * count;
    if (length > *inOutLength) {
        return kBuilderBufferTooSmall;
    }
    // Without this test a missing table length would let the six header bytes run past a buffer
    // that was checked for the records alone.
    if (fixedPart == 0) {
        return kBuilderNotSupported;
    }
    // One record gives 4, sent as 04 00; 100 records give 301 (0x012D), sent as 2D 01.
    const uint32_t described = kRecordBytes * count + 1; // function byte and records
    out[0] = 0x1D;
    out[1] = 0x28;
    out[2] = 0x45;
    out[3] = static_cast<uint8_t>(described & 0xFF);
    out[4] = static_cast<uint8_t>((described >> 8) & 0xFF);
    out[5] = kFnCustomValueWrite;
    // The offset must equal the table length of ID 42, since the capacity check counts with that
    // length.
    uint8_t* cursor = out + 6;
    for (const CustomValueRecord& record : records) {
        *cursor++ = record.settingNumber;
        *cursor++ = record.valueLow;
        *cursor++ = record.valueHigh;
    }
    *inOutLength = 6 + kRecordBytes * count;
    return kBuilderOk;
}
