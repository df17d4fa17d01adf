// The security read: one Bluetooth item read per row of the security items, in offset order.
#include "settings/read_bluetooth_security.h"

#include "items/item_table.h"
#include "settings/read_single_items.h"

int32_t ReadBluetoothSecurity(CComuIFSetEngine& engine, BluetoothSecuritySettings* settings) {
    if (settings == nullptr || !engine.HasTransport()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    uint8_t* record = reinterpret_cast<uint8_t*>(settings);
    for (const ItemRow& item : kSecurityItems) {
        const int32_t result = ReadBluetoothItem(engine, item.queryId, record + item.offset, item.size);
        if (result != PRNIF_OK) {
            return result;
        }
    }
    return PRNIF_OK;
}
