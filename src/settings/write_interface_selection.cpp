// Writing the interface selection, the USB class and the baud rate.
#include "settings/write_interface_selection.h"

#include "settings/setting_commands.h"
#include "settings/write_command_list.h"

namespace {
// The shared course of WriteUsbClass and WriteBaudRate: the optional interface
// selection first, then the setting command, all built before anything is sent.
template <class BuildSetting>
int32_t WriteWithSelection(CComuIFSetEngine& engine, const uint16_t* selection, BuildSetting buildSetting,
                           bool enterAndLeave) {
    if (!engine.HasTransport()) {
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

int32_t WriteInterfaceSelection(CComuIFSetEngine& engine, uint16_t selection) {
    if (!engine.HasTransport()) {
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
        engine, selection, [usbClass](ByteList& command) { return BuildUsbClassSetCommand(usbClass, command); }, false);
}

int32_t WriteBaudRate(CComuIFSetEngine& engine, int32_t rate, const uint16_t* selection) {
    return WriteWithSelection(
        engine, selection, [rate](ByteList& command) { return BuildBaudRateSetCommand(rate, command); }, true);
}
