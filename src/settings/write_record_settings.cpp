// Writing the serial and Bluetooth items of a settings record, as the item
// table's write forms say. Every command is built first, so a record with any
// invalid value causes no traffic at all.
#include "settings/write_record_settings.h"

#include <cstring>
#include <initializer_list>

#include "items/item_table.h"
#include "settings/setting_commands.h"
#include "settings/write_command_list.h"

namespace {
const uint8_t* FieldOf(const CommunicationIFSettings* settings, const ItemRow& item) {
    return reinterpret_cast<const uint8_t*>(settings) + item.offset;
}

int32_t BuildItemWrite(CComuIFSetEngine& engine, const ItemRow& item, const CommunicationIFSettings* settings,
                       ByteList& command) {
    const uint8_t* field = FieldOf(settings, item);
    switch (item.writeForm) {
    case WriteForm::kBaudRate: {
        int32_t rate = 0;
        std::memcpy(&rate, field, sizeof rate);
        return BuildBaudRateSetCommand(rate, command);
    }
    case WriteForm::kSerialByte:
        return BuildSerialItemCommand(engine.ifSettingBuilder, item.writeId, *field, command);
    case WriteForm::kBluetoothText:
        return BuildBluetoothTextSetCommand(item.writeId, field, item.size, command);
    case WriteForm::kSelection: {
        uint16_t selection = 0;
        std::memcpy(&selection, field, sizeof selection);
        return BuildInterfaceSelectionCommand(selection, command);
    }
    case WriteForm::kNone:
    case WriteForm::kSecurityByte:
        break;
    }
    return PRNIF_ERR_BAD_REQUEST;
}

// Builds the command of every selected item whose write form is one of `forms`,
// in bit order, into `commands`.
int32_t BuildSelected(CComuIFSetEngine& engine, const CommunicationIFSettings* settings,
                      std::initializer_list<WriteForm> forms, CWriteCommandList& commands) {
    for (const ItemRow& item : kRecordItems) {
        if ((settings->selectMask & item.bit) == 0) {
            continue;
        }
        bool wanted = false;
        for (const WriteForm form : forms) {
            wanted = wanted || item.writeForm == form;
        }
        if (!wanted) {
            continue;
        }
        ByteList command;
        const int32_t result = BuildItemWrite(engine, item, settings, command);
        if (result != PRNIF_OK) {
            return result;
        }
        commands.Add(std::move(command));
    }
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
    if (!engine.HasTransport()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return PRNIF_OK;
}
} // namespace

int32_t WriteSerialSettings(CComuIFSetEngine& engine, const CommunicationIFSettings* settings) {
    int32_t result = CheckRecordWrite(engine, settings);
    if (result != PRNIF_OK) {
        return result;
    }
    CWriteCommandList commands;
    result = BuildSelected(engine, settings, {WriteForm::kBaudRate, WriteForm::kSerialByte}, commands);
    if (result != PRNIF_OK) {
        return result;
    }
    if (commands.Empty()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return commands.SendBatch(engine, false, false);
}

int32_t WriteBluetoothSettings(CComuIFSetEngine& engine, const CommunicationIFSettings* settings) {
    int32_t result = CheckRecordWrite(engine, settings);
    if (result != PRNIF_OK) {
        return result;
    }
    CWriteCommandList commands;
    result = BuildSelected(engine, settings, {WriteForm::kBluetoothText}, commands);
    if (result != PRNIF_OK) {
        return result;
    }
    // The interface selection alone is no Bluetooth write; with one, it goes last.
    if (commands.Empty()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    result = BuildSelected(engine, settings, {WriteForm::kSelection}, commands);
    if (result != PRNIF_OK) {
        return result;
    }
    return commands.SendBatch(engine, false, false);
}
