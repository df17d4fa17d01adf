// The exports that write interface settings and Bluetooth items to the printer.
#include "api/export_guard.h"
#include "settings/write_bluetooth_items.h"
#include "settings/write_interface_selection.h"
#include "settings/write_record_settings.h"

extern "C" {

PRNIF_API int32_t PRNIF_CALL SetInterfaceSelectionSetting(PrnifHandle handle, uint32_t selection) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // The cast keeps the low 16 bits, so 0x10001 reaches WriteInterfaceSelection as 1 and is not
    // refused here.
    return GuardExport(
        [&] { return WriteInterfaceSelection(*EngineFromHandle(handle), static_cast<uint16_t>(selection)); });
}

// selection is a pointer here, unlike in SetInterfaceSelectionSetting, and a null one is passed on
// without PRNIF_ERR_MISSING_INPUT.
PRNIF_API int32_t PRNIF_CALL SetIFUSBClassSetting(PrnifHandle handle, uint32_t usbClass, const uint16_t* selection) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // usbClass is cut to eight bits before the call: 0x102 becomes 2.
    return GuardExport(
        [&] { return WriteUsbClass(*EngineFromHandle(handle), static_cast<uint8_t>(usbClass), selection); });
}

PRNIF_API int32_t PRNIF_CALL SetIFSirialBaudrateSetting(PrnifHandle handle, int32_t baudRate,
                                                        const uint16_t* selection) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // The rate stays a signed 32-bit value, so zero and negative rates arrive unchanged instead of
    // wrapping into large positive ones.
    return GuardExport([&] { return WriteBaudRate(*EngineFromHandle(handle), baudRate, selection); });
}

// Takes the same structure as SetIFBTSettings but hands it to the serial writer; the host calls
// both to write both groups.
PRNIF_API int32_t PRNIF_CALL SetIFSerialSettings(PrnifHandle handle, const CommunicationIFSettings* settings) {
    if (handle == nullptr || settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] { return WriteSerialSettings(*EngineFromHandle(handle), settings); });
}

PRNIF_API int32_t PRNIF_CALL SetIFBTSettings(PrnifHandle handle, const CommunicationIFSettings* settings) {
    if (handle == nullptr || settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // The structure is read through the host's own pointer, not a copy made here, so it must stay
    // valid and unchanged until the call returns.
    return GuardExport([&] { return WriteBluetoothSettings(*EngineFromHandle(handle), settings); });
}

PRNIF_API int32_t PRNIF_CALL SetBluetoothSecurtySettings(PrnifHandle handle,
                                                         const BluetoothSecuritySettings* settings) {
    // A null structure is refused before the engine is used, so this failure sends nothing to the
    // printer.
    if (handle == nullptr || settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] { return WriteBluetoothSecurity(*EngineFromHandle(handle), settings); });
}

PRNIF_API int32_t PRNIF_CALL SetBluetoothIFSetting(PrnifHandle handle, uint32_t item, const uint8_t* data,
                                                   uint32_t length) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // item is narrowed as in GetBluetoothIFSetting, so one number names the same item for reading
    // and writing. data and length travel as a pair, and neither is tested at this level.
    return GuardExport(
        [&] { return WriteBluetoothIFItem(*EngineFromHandle(handle), static_cast<uint8_t>(item), data, length); });
}

} // extern "C"
