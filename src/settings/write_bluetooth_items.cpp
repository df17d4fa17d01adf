// Writing the Bluetooth security items and single Bluetooth items. Each command
// goes out on its own: no purge, no opening command and no reply.
#include "settings/write_bluetooth_items.h"

#include <array>
#include <cstddef>

#include "commands/user_setting_command.h"
#include "items/item_table.h"

namespace {
constexpr size_t CountSecurityWrites() {
    size_t count = 0;
    for (const ItemRow& item : kSecurityItems) {
        count += item.writeForm == WriteForm::kSecurityByte ? 1 : 0;
    }
    return count;
}
} // namespace

int32_t WriteBluetoothSecurity(CComuIFSetEngine& engine, const BluetoothSecuritySettings* settings) {
    if (settings == nullptr || !engine.HasTransport()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const auto* record = reinterpret_cast<const uint8_t*>(settings);
    std::array<ByteList, CountSecurityWrites()> commands;
    size_t next = 0;
    for (const ItemRow& item : kSecurityItems) {
        if (item.writeForm == WriteForm::kSecurityByte) {
            // Every value byte is sent as it is, 0 included.
            AssembleUserSettingCommand(kFnSetBluetoothItem, item.item, ByteList{record[item.offset]}, commands[next++]);
        }
    }
    for (const ByteList& command : commands) {
        const int32_t result = engine.SendCommand(command);
        if (result != PRNIF_OK) {
            return result;
        }
    }
    return PRNIF_OK;
}

int32_t WriteBluetoothIFItem(CComuIFSetEngine& engine, uint8_t item, const uint8_t* data, uint32_t length) {
    if (!engine.HasTransport()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // Longer data would go out under length bytes that lie about its size, and
    // the printer would take the rest of it for further commands.
    if (data == nullptr || length == 0 || length > kMaxUserSettingPayload) {
        return PRNIF_ERR_BAD_BUFFER;
    }
    ByteList command;
    AssembleUserSettingCommand(kFnSetBluetoothItem, item, ByteList(data, data + length), command);
    return engine.SendCommand(command);
}
