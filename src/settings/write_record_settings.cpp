// Writing the serial and Bluetooth items of a settings record. Every command is
// built first, so a record with any invalid value causes no traffic at all.
#include "settings/write_record_settings.h"

#include <cstring>

#include "engine/result_codes.h"
#include "settings/write_command_list.h"
#include "settings/write_interface_selection.h"

namespace {
struct SerialItem {
    uint32_t bit;
    int32_t commandId; // interface-setting builder: writes all but the value byte
    size_t offset;
};

constexpr SerialItem kSerialItems[] = {
    {PRNIF_SEL_SERIAL_ITEM_2, 97, offsetof(CommunicationIFSettings, serialItem2)},
    {PRNIF_SEL_SERIAL_ITEM_3, 98, offsetof(CommunicationIFSettings, serialItem3)},
    {PRNIF_SEL_SERIAL_ITEM_4, 99, offsetof(CommunicationIFSettings, serialItem4)},
};

struct BluetoothItem {
    uint32_t bit;
    int32_t commandId; // base length of the Bluetooth text set command
    size_t offset;
    size_t fieldSize; // the text ends at its first NUL, at the latest here
};

// In increasing bit order, which is the sending order.
constexpr BluetoothItem kBluetoothItems[] = {
    {PRNIF_SEL_BT_ITEM_I, 358, offsetof(CommunicationIFSettings, btItemI), 1},
    {PRNIF_SEL_BT_ITEM_1, 352, offsetof(CommunicationIFSettings, btItem1), PRNIF_BT_TEXT_SIZE},
    {PRNIF_SEL_BT_ITEM_A, 354, offsetof(CommunicationIFSettings, btItemA), PRNIF_BT_TEXT_SIZE},
    {PRNIF_SEL_BT_ITEM_B, 356, offsetof(CommunicationIFSettings, btItemB), PRNIF_BT_TEXT_SIZE},
};

const uint8_t* FieldOf(const CommunicationIFSettings* settings, size_t offset) {
    return reinterpret_cast<const uint8_t*>(settings) + offset;
}

// The builder writes 1D 28 45 03 00 0B n; the item's value byte follows.
int32_t BuildSerialItem(CKVCommunicationIFSetting& builder, int32_t id, uint8_t value, ByteList& command) {
    const uint32_t length = CKVCommunicationIFSetting::GetCommandLength(id);
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    command.assign(length, 0);
    if (value == 0) {
        return MapBuilderStatus(kBuilderBadArgument);
    }
    uint32_t built = length;
    int32_t status = builder.BuildCommand(id, command.data(), &built);
    if (status == kBuilderOk && built >= length) {
        status = kBuilderNotSupported; // no room left for the value byte
    }
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    command[built] = value;
    command.resize(built + 1);
    return PRNIF_OK;
}

int32_t BuildBluetoothItem(const BluetoothItem& item, const CommunicationIFSettings* settings, ByteList& command) {
    // The builder takes a NUL-terminated text, and a record field of 80 bytes may
    // hold no NUL at all: the text is copied out with a terminator of its own.
    char text[PRNIF_BT_TEXT_SIZE + 1] = {};
    const uint8_t* field = FieldOf(settings, item.offset);
    const void* nul = std::memchr(field, 0, item.fieldSize);
    const size_t textLength =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : item.fieldSize;
    std::memcpy(text, field, textLength);

    const uint32_t baseLength = CKVCommunicationIFSetting::GetCommandLength(item.commandId);
    if (baseLength == 0 || textLength == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    const uint32_t length = baseLength + static_cast<uint32_t>(textLength);
    command.assign(length, 0);
    uint32_t built = length;
    const int32_t status =
        CKVCommunicationIFSetting::BuildBluetoothTextCommand(item.commandId, command.data(), &built, text);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    command.resize(built);
    return PRNIF_OK;
}
// The tests both record writes make before building anything, in this order.
int32_t CheckRecordWrite(const CComuIFSetEngine& engine, const CommunicationIFSettings* settings) {
    if (settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    if (settings->selectMask == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    if (engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return PRNIF_OK;
}
} // namespace

int32_t WriteSerialSettings(CComuIFSetEngine& engine, const CommunicationIFSettings* settings) {
    const int32_t checked = CheckRecordWrite(engine, settings);
    if (checked != PRNIF_OK) {
        return checked;
    }
    CWriteCommandList commands;
    if ((settings->selectMask & PRNIF_SEL_BAUD_RATE) != 0) {
        ByteList command;
        const int32_t result = BuildBaudRateSetCommand(settings->baudRate, command);
        if (result != PRNIF_OK) {
            return result;
        }
        commands.Add(std::move(command));
    }
    for (const SerialItem& item : kSerialItems) {
        if ((settings->selectMask & item.bit) == 0) {
            continue;
        }
        ByteList command;
        const int32_t result =
            BuildSerialItem(engine.ifSettingBuilder, item.commandId, *FieldOf(settings, item.offset), command);
        if (result != PRNIF_OK) {
            return result;
        }
        commands.Add(std::move(command));
    }
    if (commands.Empty()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return commands.SendBatch(engine, false, false);
}

int32_t WriteBluetoothSettings(CComuIFSetEngine& engine, const CommunicationIFSettings* settings) {
    const int32_t checked = CheckRecordWrite(engine, settings);
    if (checked != PRNIF_OK) {
        return checked;
    }
    CWriteCommandList commands;
    for (const BluetoothItem& item : kBluetoothItems) {
        if ((settings->selectMask & item.bit) == 0) {
            continue;
        }
        ByteList command;
        const int32_t result = BuildBluetoothItem(item, settings, command);
        if (result != PRNIF_OK) {
            return result;
        }
        commands.Add(std::move(command));
    }
    // The interface selection alone is no Bluetooth write.
    if (commands.Empty()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    if ((settings->selectMask & PRNIF_SEL_CUSTOM_VALUE_10) != 0) {
        ByteList command;
        const int32_t result = BuildInterfaceSelectionCommand(settings->customValue10, command);
        if (result != PRNIF_OK) {
            return result;
        }
        commands.Add(std::move(command));
    }
    return commands.SendBatch(engine, false, false);
}
