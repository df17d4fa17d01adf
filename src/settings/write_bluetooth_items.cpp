// Writing the Bluetooth security items and single Bluetooth items. Each command
// goes out on its own: no purge, no opening command and no reply.
#include "settings/write_bluetooth_items.h"

#include <array>
#include <cstddef>

#include "commands/user_setting_command.h"

namespace {
constexpr uint8_t kSetBluetoothItem = 0x0D;

struct SecurityItem {
    uint8_t code;
    size_t offset;
};

// Item 'Q' is read-only; the others are written in this order.
constexpr std::array<SecurityItem, 7> kSecurityItems = {{
    {0x52, offsetof(BluetoothSecuritySettings, btItemR)},
    {0x53, offsetof(BluetoothSecuritySettings, btItemS)},
    {0x54, offsetof(BluetoothSecuritySettings, btItemT)},
    {0x55, offsetof(BluetoothSecuritySettings, btItemU)},
    {0x56, offsetof(BluetoothSecuritySettings, btItemV)},
    {0x57, offsetof(BluetoothSecuritySettings, btItemW)},
    {0x58, offsetof(BluetoothSecuritySettings, btItemX)},
}};
} // namespace

int32_t WriteBluetoothSecurity(CComuIFSetEngine& engine, const BluetoothSecuritySettings* settings) {
    if (settings == nullptr || engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const auto* record = reinterpret_cast<const uint8_t*>(settings);
    std::array<ByteList, kSecurityItems.size()> commands;
    for (size_t i = 0; i < kSecurityItems.size(); ++i) {
        // Every value byte is sent as it is, 0 included.
        AssembleUserSettingCommand(kSetBluetoothItem, kSecurityItems[i].code,
                                   ByteList{record[kSecurityItems[i].offset]}, commands[i]);
    }
    for (const ByteList& command : commands) {
        uint32_t written = 0;
        const int32_t result =
            engine.SendBytes(command.data(), static_cast<uint32_t>(command.size()), &written, kExchangeRetryLimit);
        if (result != PRNIF_OK) {
            return result;
        }
    }
    return PRNIF_OK;
}

int32_t WriteBluetoothIFItem(CComuIFSetEngine& engine, uint8_t item, const uint8_t* data, uint32_t length) {
    if (engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // Longer data would go out under length bytes that lie about its size, and
    // the printer would take the rest of it for further commands.
    if (data == nullptr || length == 0 || length > kMaxUserSettingPayload) {
        return PRNIF_ERR_BAD_BUFFER;
    }
    ByteList command;
    AssembleUserSettingCommand(kSetBluetoothItem, item, ByteList(data, data + length), command);
    uint32_t written = 0;
    return engine.SendBytes(command.data(), static_cast<uint32_t>(command.size()), &written, kExchangeRetryLimit);
}
