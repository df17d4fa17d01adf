// The setting commands of the write operations, built with the builders of the
// customized-value and interface-setting command sets.
#include "settings/setting_commands.h"

#include <cstring>
#include <span>

#include "commands/kv_custum_value.h"

int32_t BuildInterfaceSelectionCommand(uint16_t selection, ByteList& command) {
    const CustomValueRecord record{kInterfaceSelectionSetting, static_cast<uint8_t>(selection & 0xFF),
                                   static_cast<uint8_t>(selection >> 8)};
    return BuildIntoList(CKVCustumValue::GetSingleValueWriteLength(), command, [&](uint8_t* out, uint32_t* length) {
        return CKVCustumValue::BuildCustomValueWriteCommand(std::span<const CustomValueRecord>(&record, 1), out,
                                                            length);
    });
}

int32_t BuildBaudRateSetCommand(int32_t rate, ByteList& command) {
    // The length is 0 for a rate of 0 or below: such a rate cannot be written.
    return BuildIntoList(CKVCommunicationIFSetting::GetBaudRateCommandLength(rate), command,
                         [rate](uint8_t* out, uint32_t* length) {
                             return CKVCommunicationIFSetting::BuildBaudRateCommand(out, length, rate);
                         });
}

int32_t BuildUsbClassSetCommand(uint8_t usbClass, ByteList& command) {
    return BuildIntoList(CKVCommunicationIFSetting::GetCommandLength(kIFUsbClassBase), command,
                         [usbClass](uint8_t* out, uint32_t* length) {
                             return CKVCommunicationIFSetting::BuildUsbClassCommand(out, length, usbClass);
                         });
}

int32_t BuildSerialItemCommand(CKVCommunicationIFSetting& builder, int32_t id, uint8_t value, ByteList& command) {
    const uint32_t capacity = CKVCommunicationIFSetting::GetCommandLength(id);
    return BuildIntoList(capacity, command, [&](uint8_t* out, uint32_t* length) {
        if (value == 0) {
            return static_cast<int32_t>(kBuilderBadArgument);
        }
        int32_t status = builder.BuildCommand(id, out, length);
        if (status == kBuilderOk && *length >= capacity) {
            status = kBuilderNotSupported; // no room left for the value byte
        }
        if (status == kBuilderOk) {
            out[(*length)++] = value;
        }
        return status;
    });
}

int32_t BuildBluetoothTextSetCommand(int32_t id, const uint8_t* field, uint32_t fieldSize, ByteList& command) {
    // The builder takes a NUL-terminated text, and a record field of 80 bytes may
    // hold no NUL at all: the text is copied out with a terminator of its own.
    char text[PRNIF_BT_TEXT_SIZE + 1] = {};
    const uint32_t size = fieldSize < PRNIF_BT_TEXT_SIZE ? fieldSize : PRNIF_BT_TEXT_SIZE;
    const void* nul = std::memchr(field, 0, size);
    const uint32_t textLength = nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - field) : size;
    std::memcpy(text, field, textLength);

    const uint32_t baseLength = CKVCommunicationIFSetting::GetCommandLength(id);
    if (textLength == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    return BuildIntoList(baseLength == 0 ? 0 : baseLength + textLength, command, [&](uint8_t* out, uint32_t* length) {
        return CKVCommunicationIFSetting::BuildBluetoothTextCommand(id, out, length, text);
    });
}
