// Writing the interface selection, the USB class and the baud rate.
#include "settings/write_interface_selection.h"

#include <span>

#include "engine/result_codes.h"
#include "settings/write_command_list.h"

namespace {
constexpr uint8_t kInterfaceSelectionSetting = 10;
constexpr int32_t kUsbClassCommand = 93; // interface-setting builder

int32_t BuildUsbClass(uint8_t usbClass, ByteList& command) {
    const uint32_t length = CKVCommunicationIFSetting::GetCommandLength(kUsbClassCommand);
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    command.assign(length, 0);
    uint32_t built = length;
    const int32_t status = CKVCommunicationIFSetting::BuildUsbClassCommand(command.data(), &built, usbClass);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    command.resize(built);
    return PRNIF_OK;
}

// The shared course of WriteUsbClass and WriteBaudRate: the optional interface
// selection first, then the setting command, all built before anything is sent.
template <class BuildSetting>
int32_t WriteWithSelection(CComuIFSetEngine& engine, const uint16_t* selection, BuildSetting buildSetting,
                           bool enterAndLeave) {
    if (engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    engine.ReportProgress(0);
    CWriteCommandList commands;
    if (selection != nullptr) {
        ByteList command;
        const int32_t result = BuildInterfaceSelectionCommand(*selection, command);
        if (result != PRNIF_OK) {
            return result;
        }
        commands.Add(std::move(command));
    }
    ByteList command;
    int32_t result = buildSetting(command);
    if (result != PRNIF_OK) {
        return result;
    }
    commands.Add(std::move(command));
    result = commands.SendBatch(engine, enterAndLeave, enterAndLeave);
    if (result != PRNIF_OK) {
        return result;
    }
    engine.ReportProgress(100);
    return PRNIF_OK;
}
} // namespace

int32_t BuildInterfaceSelectionCommand(uint16_t selection, ByteList& command) {
    const uint32_t length = CKVCustumValue::GetSingleValueWriteLength();
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    const CustomValueRecord record{kInterfaceSelectionSetting, static_cast<uint8_t>(selection & 0xFF),
                                   static_cast<uint8_t>(selection >> 8)};
    command.assign(length, 0);
    uint32_t built = length;
    const int32_t status = CKVCustumValue::BuildCustomValueWriteCommand(std::span<const CustomValueRecord>(&record, 1),
                                                                        command.data(), &built);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    command.resize(built);
    return PRNIF_OK;
}

int32_t BuildBaudRateSetCommand(int32_t rate, ByteList& command) {
    // 0 for a rate of 0 or below: such a rate cannot be written.
    const uint32_t length = CKVCommunicationIFSetting::GetBaudRateCommandLength(rate);
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    command.assign(length, 0);
    uint32_t built = length;
    const int32_t status = CKVCommunicationIFSetting::BuildBaudRateCommand(command.data(), &built, rate);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    command.resize(built);
    return PRNIF_OK;
}

int32_t WriteInterfaceSelection(CComuIFSetEngine& engine, uint16_t selection) {
    if (engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    engine.ReportProgress(0);
    ByteList command;
    int32_t result = BuildInterfaceSelectionCommand(selection, command);
    if (result != PRNIF_OK) {
        return result;
    }
    result = engine.SendInSettingMode(&engine.custValueBuilder, command.data(), static_cast<uint32_t>(command.size()));
    if (result != PRNIF_OK) {
        return result;
    }
    engine.ReportProgress(100);
    return PRNIF_OK;
}

// The USB class is written inside whatever user setting mode the host opened
// with StartSettingMode; the printer's mode is left as it was found.
int32_t WriteUsbClass(CComuIFSetEngine& engine, uint8_t usbClass, const uint16_t* selection) {
    return WriteWithSelection(
        engine, selection, [usbClass](ByteList& command) { return BuildUsbClass(usbClass, command); }, false);
}

int32_t WriteBaudRate(CComuIFSetEngine& engine, int32_t rate, const uint16_t* selection) {
    return WriteWithSelection(
        engine, selection, [rate](ByteList& command) { return BuildBaudRateSetCommand(rate, command); }, true);
}
