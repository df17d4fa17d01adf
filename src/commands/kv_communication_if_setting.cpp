// Interface-setting commands: the fixed requests and settings of the table,
// and the builders of the baud-rate, USB class and Bluetooth text settings.
#include "commands/kv_communication_if_setting.h"

#include <cstring>

#include "commands/command_table.h"
#include "commands/user_setting_command.h"

namespace {
constexpr uint8_t kSetSerial = 0x0B;
constexpr uint8_t kGetSerial = 0x0C;
constexpr uint8_t kSetBluetooth = 0x0D;
constexpr uint8_t kGetBluetooth = 0x0E;
constexpr uint8_t kSetUsb = 0x0F;
constexpr uint8_t kGetUsb = 0x10;

// GS ( E with one parameter byte after the function: the requests.
constexpr CommandRow Request(int32_t id, uint8_t fn, uint8_t item) {
    return Fixed(id, 0x1D, 0x28, 0x45, 0x02, 0x00, fn, item);
}

constexpr int32_t kBaudRateBaseId = 91;
constexpr int32_t kUsbClassSetId = 93;

constexpr CommandRow kRows[] = {
    Fixed(40, 0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 'I', 'N'),
    Fixed(41, 0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 'O', 'U', 'T'),
    Request(90, kGetSerial, 1), // baud rate
    LengthOnly(kBaudRateBaseId, 7),
    Request(92, kGetUsb, 1),
    LengthOnly(kUsbClassSetId, 8),
    Request(94, kGetSerial, 2),
    Request(95, kGetSerial, 3),
    Request(96, kGetSerial, 4),
    // Serial items 2 to 4: the caller appends the value byte.
    Partial(97, 1, 0x1D, 0x28, 0x45, 0x03, 0x00, kSetSerial, 0x02),
    Partial(98, 1, 0x1D, 0x28, 0x45, 0x03, 0x00, kSetSerial, 0x03),
    Partial(99, 1, 0x1D, 0x28, 0x45, 0x03, 0x00, kSetSerial, 0x04),
    Request(350, kGetBluetooth, '0'),
    Request(351, kGetBluetooth, '1'),
    LengthOnly(352, 7),
    Request(353, kGetBluetooth, 'A'),
    LengthOnly(354, 7),
    Request(355, kGetBluetooth, 'B'),
    LengthOnly(356, 7),
    Request(357, kGetBluetooth, 'I'),
    LengthOnly(358, 7),
    Request(359, kGetBluetooth, 'Q'),
    Request(360, kGetBluetooth, 'R'),
    Request(361, kGetBluetooth, 'S'),
    Request(362, kGetBluetooth, 'T'),
    Request(363, kGetBluetooth, 'U'),
    Request(364, kGetBluetooth, 'V'),
    Request(365, kGetBluetooth, 'W'),
    Request(366, kGetBluetooth, 'X'),
};
static_assert(IsWellFormed(kRows));

constexpr auto kLengths = MakeLengthTable(kRows);
constexpr CommandSet kCommands{kRows, std::size(kRows), kLengths.data()};

// The Bluetooth items that have a text set command, by the ID of its base length.
struct BluetoothTextItem {
    int32_t id;
    uint8_t code;
};
constexpr BluetoothTextItem kBluetoothTextItems[] = {{352, '1'}, {354, 'A'}, {356, 'B'}, {358, 'I'}};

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
    const uint32_t base = GetCommandLength(kBaudRateBaseId);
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
    out[5] = kSetSerial;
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
    const uint32_t length = GetCommandLength(kUsbClassSetId);
    if (length > *inOutLength) {
        return kBuilderBufferTooSmall;
    }
    if (length == 0) {
        return kBuilderNotSupported;
    }
    WriteUserSettingHeader(out, 3);
    out[5] = kSetUsb;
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
    const BluetoothTextItem* item = nullptr;
    for (const BluetoothTextItem& candidate : kBluetoothTextItems) {
        if (candidate.id == id) {
            item = &candidate;
            break;
        }
    }
    if (item == nullptr) {
        return kBuilderNotSupported;
    }
    out[5] = kSetBluetooth;
    out[6] = item->code;
    std::memcpy(out + 7, text, textLength);
    *inOutLength = 7 + static_cast<uint32_t>(textLength);
    return kBuilderOk;
}
