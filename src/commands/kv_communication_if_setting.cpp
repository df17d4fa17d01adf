// Interface-setting commands: the fixed requests and settings of the table,
// and the builders of the baud-rate, USB class and Bluetooth text settings.
#include "commands/kv_communication_if_setting.h"

#include <cstring>

#include "commands/command_table.h"
#include "commands/user_setting_command.h"

namespace {
// GS ( E with one parameter byte after the function: the requests.
constexpr CommandRow Request(int32_t id, uint8_t fn, uint8_t item) {
    return Fixed(id, 0x1D, 0x28, 0x45, 0x02, 0x00, fn, item);
}

// The Bluetooth text set commands: known by their base length only (BuildCommand
// answers "not supported"); the header and item code they start with are what
// BuildBluetoothTextCommand writes in front of the text.
constexpr CommandRow TextSet(int32_t id, uint8_t code) {
    return Template(id, 7, 0x1D, 0x28, 0x45, 0x00, 0x00, kFnSetBluetoothItem, code);
}

constexpr CommandRow kRows[] = {
    Fixed(40, 0x1D, 0x28, 0x45, 0x03, 0x00, kFnEnterUserSettingMode, 'I', 'N'),
    Fixed(41, 0x1D, 0x28, 0x45, 0x04, 0x00, kFnLeaveUserSettingMode, 'O', 'U', 'T'),
    Request(kIFReadBaudRate, kFnGetSerial, 1),
    LengthOnly(kIFBaudRateBase, 7),
    Request(kIFReadUsbClass, kFnGetUsbClass, 1),
    LengthOnly(kIFUsbClassBase, 8),
    Request(kIFReadSerialItem2, kFnGetSerial, 2),
    Request(kIFReadSerialItem3, kFnGetSerial, 3),
    Request(kIFReadSerialItem4, kFnGetSerial, 4),
    // Serial items 2 to 4: the caller appends the value byte.
    Partial(kIFSetSerialItem2, 1, 0x1D, 0x28, 0x45, 0x03, 0x00, kFnSetSerial, 0x02),
    Partial(kIFSetSerialItem3, 1, 0x1D, 0x28, 0x45, 0x03, 0x00, kFnSetSerial, 0x03),
    Partial(kIFSetSerialItem4, 1, 0x1D, 0x28, 0x45, 0x03, 0x00, kFnSetSerial, 0x04),
    Request(kIFReadBtItem0, kFnGetBluetoothItem, '0'),
    Request(kIFReadBtItem1, kFnGetBluetoothItem, '1'),
    TextSet(kIFSetBtItem1, '1'),
    Request(kIFReadBtItemA, kFnGetBluetoothItem, 'A'),
    TextSet(kIFSetBtItemA, 'A'),
    Request(kIFReadBtItemB, kFnGetBluetoothItem, 'B'),
    TextSet(kIFSetBtItemB, 'B'),
    Request(kIFReadBtItemI, kFnGetBluetoothItem, 'I'),
    TextSet(kIFSetBtItemI, 'I'),
    Request(kIFReadBtItemQ, kFnGetBluetoothItem, 'Q'),
    Request(kIFReadBtItemR, kFnGetBluetoothItem, 'R'),
    Request(kIFReadBtItemS, kFnGetBluetoothItem, 'S'),
    Request(kIFReadBtItemT, kFnGetBluetoothItem, 'T'),
    Request(kIFReadBtItemU, kFnGetBluetoothItem, 'U'),
    Request(kIFReadBtItemV, kFnGetBluetoothItem, 'V'),
    Request(kIFReadBtItemW, kFnGetBluetoothItem, 'W'),
    Request(kIFReadBtItemX, kFnGetBluetoothItem, 'X'),
};
static_assert(IsWellFormed(kRows));

constexpr auto kLengths = MakeLengthTable(kRows);
constexpr CommandSet kCommands{kRows, std::size(kRows), kLengths.data()};

// The item code of a Bluetooth text set command, 0 for any other ID.
uint8_t TextSetItemCode(int32_t id) {
    for (const CommandRow& row : kRows) {
        if (row.id == id && row.size == 0 && row.bytes[5] == kFnSetBluetoothItem) {
            return row.bytes[6];
        }
    }
    return 0;
}

uint32_t DecimalDigits(uint32_t value) {
    uint32_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

void WriteUserSettingHeader(uint8_t* out, uint32_t described) {
    out[0] = 0x1D;
    out[1] = 0x28;
    out[2] = 0x45;
    out[3] = static_cast<uint8_t>(described & 0xFF);
    out[4] = static_cast<uint8_t>((described >> 8) & 0xFF);
}
} // namespace

int32_t CKVCommunicationIFSetting::BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) {
    return BuildFromCommandSet(kCommands, IdZeroCheck::kReject, id, out, inOutLength);
}

uint32_t CKVCommunicationIFSetting::GetCommandLength(int32_t id) {
    return LookupCommandLength(id, kLengths.data());
}

uint32_t CKVCommunicationIFSetting::GetBaudRateCommandLength(int32_t rate) {
    if (rate <= 0) {
        return 0;
    }
    const uint32_t base = GetCommandLength(kIFBaudRateBase);
    if (base == 0) {
        return 0;
    }
    return base + DecimalDigits(static_cast<uint32_t>(rate));
}

int32_t CKVCommunicationIFSetting::BuildBaudRateCommand(uint8_t* out, uint32_t* inOutLength, int32_t rate) {
    if (out == nullptr || inOutLength == nullptr || rate <= 0) {
        return kBuilderBadArgument;
    }
    const uint32_t length = GetBaudRateCommandLength(rate);
    if (length > *inOutLength) {
        return kBuilderBufferTooSmall;
    }
    if (length == 0) {
        return kBuilderNotSupported;
    }
    // The rate goes as ASCII decimal digits, no sign, no leading zeros, no terminator.
    uint32_t value = static_cast<uint32_t>(rate);
    const uint32_t digits = DecimalDigits(value);
    WriteUserSettingHeader(out, digits + 2);
    out[5] = kFnSetSerial;
    out[6] = 0x01; // item 1, the baud rate
    for (uint32_t i = digits; i > 0; --i) {
        out[6 + i] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    }
    *inOutLength = 7 + digits;
    return kBuilderOk;
}

int32_t CKVCommunicationIFSetting::BuildUsbClassCommand(uint8_t* out, uint32_t* inOutLength, uint32_t usbClass) {
    if (out == nullptr || inOutLength == nullptr) {
        return kBuilderBadArgument;
    }
    const uint32_t length = GetCommandLength(kIFUsbClassBase);
    if (length > *inOutLength) {
        return kBuilderBufferTooSmall;
    }
    if (length == 0) {
        return kBuilderNotSupported;
    }
    WriteUserSettingHeader(out, 3);
    out[5] = kFnSetUsbClass;
    out[6] = 0x01;
    // The class is sent as '0' + class in eight bits; it is not range-checked.
    out[7] = static_cast<uint8_t>(0x30 + (usbClass & 0xFF));
    *inOutLength = 8;
    return kBuilderOk;
}

int32_t CKVCommunicationIFSetting::BuildBluetoothTextCommand(int32_t id, uint8_t* out, uint32_t* inOutLength,
                                                             const char* text) {
    if (out == nullptr || inOutLength == nullptr || text == nullptr || text[0] == '\0') {
        return kBuilderBadArgument;
    }
    const std::size_t textLength = std::strlen(text);
    // A longer text cannot be described by the 16-bit length field: the printer
    // would take the tail of the text for further commands.
    if (textLength > kMaxUserSettingPayload) {
        return kBuilderBadArgument;
    }
    uint32_t length = GetCommandLength(id);
    if (length != 0) {
        length += static_cast<uint32_t>(textLength);
    }
    if (length > *inOutLength) {
        return kBuilderBufferTooSmall;
    }
    if (length == 0) {
        return kBuilderNotSupported;
    }
    // An ID with a length that is not a text item is refused only after the
    // header is written; callers discard the buffer on any failure.
    WriteUserSettingHeader(out, static_cast<uint32_t>(textLength) + 2);
    const uint8_t code = TextSetItemCode(id);
    if (code == 0) {
        return kBuilderNotSupported;
    }
    out[5] = kFnSetBluetoothItem;
    out[6] = code;
    std::memcpy(out + 7, text, textLength);
    *inOutLength = 7 + static_cast<uint32_t>(textLength);
    return kBuilderOk;
}
