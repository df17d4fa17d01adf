// The exports that read from the printer: the selected interface settings, the
// Bluetooth security items and one raw Bluetooth item.
#include "api/export_guard.h"
#include "settings/read_bluetooth_if_item.h"
#include "settings/read_bluetooth_security.h"
#include "settings/read_interface_settings.h"

extern "C" {

PRNIF_API int32_t PRNIF_CALL GetCommunicationInterfaceSetting(PrnifHandle handle, CommunicationIFSettings* settings,
                                                              int32_t infoVariant) {
    // Both pointers are tested outside GuardExport because dereferencing a null one raises no C++
    // exception, so its catch handlers could not turn that into a result code.
    if (handle == nullptr || settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // infoVariant goes on unchecked, so ReadInterfaceSettings sees the host's exact value,
    // negatives included.
    return GuardExport([&] { return ReadInterfaceSettings(*EngineFromHandle(handle), settings, infoVariant); });
}

PRNIF_API int32_t PRNIF_CALL GetBluetoothSecurtySettings(PrnifHandle handle, BluetoothSecuritySettings* settings) {
    if (handle == nullptr || settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] { return ReadBluetoothSecurity(*EngineFromHandle(handle), settings); });
}

PRNIF_API int32_t PRNIF_CALL GetBluetoothIFSetting(PrnifHandle handle, uint32_t item, uint8_t* buffer,
                                                   uint32_t capacity, uint32_t* length) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // Only the low eight bits of item count: 0x141 arrives as 0x41, the code of 'A'. buffer,
    // capacity and length go on as given; the test above covers the handle alone.
    return GuardExport([&] {
        return ReadBluetoothIFItem(*EngineFromHandle(handle), static_cast<uint8_t>(item & 0xFF), buffer, capacity,
                                   length);
    });
}

} // extern "C"
