// The security read list: one Bluetooth item read per field, in offset order.
#include "settings/read_bluetooth_security.h"

#include <cstddef>

#include "settings/read_single_items.h"

namespace {

struct SecurityRead {
    int32_t commandId;
    size_t offset;
    uint32_t copyLength;
};

constexpr int32_t kEndOfList = 802;

constexpr SecurityRead kSecurityReads[] = {
    {359, offsetof(BluetoothSecuritySettings, btItemQ), sizeof(BluetoothSecuritySettings::btItemQ)},
    {360, offsetof(BluetoothSecuritySettings, btItemR), 1},
    {361, offsetof(BluetoothSecuritySettings, btItemS), 1},
    {362, offsetof(BluetoothSecuritySettings, btItemT), 1},
    {363, offsetof(BluetoothSecuritySettings, btItemU), 1},
    {364, offsetof(BluetoothSecuritySettings, btItemV), 1},
    {365, offsetof(BluetoothSecuritySettings, btItemW), 1},
    {366, offsetof(BluetoothSecuritySettings, btItemX), 1},
    {kEndOfList, 0, 0},
};

} // namespace

int32_t ReadBluetoothSecurity(CComuIFSetEngine& engine, BluetoothSecuritySettings* settings) {
    if (settings == nullptr || engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    uint8_t* record = reinterpret_cast<uint8_t*>(settings);
    for (const SecurityRead* read = kSecurityReads; read->commandId != kEndOfList; ++read) {
        const int32_t result = ReadBluetoothItem(engine, read->commandId, record + read->offset, read->copyLength);
        if (result != PRNIF_OK) {
            return result;
        }
    }
    return PRNIF_OK;
}
