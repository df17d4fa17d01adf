// The walk over selectMask: one read per selected item, in increasing bit order,
// each by the fixed read operation of its row's read form.
#include "settings/read_interface_settings.h"

#include <bit>
#include <cstring>

#include "items/item_table.h"
#include "settings/read_bluetooth_item_a.h"
#include "settings/read_interface_information.h"
#include "settings/read_interface_selection.h"
#include "settings/read_single_items.h"

namespace {

// Reads one item into its field; the field is written only when the read succeeds.
int32_t ReadItem(CComuIFSetEngine& engine, const ItemRow& item, CommunicationIFSettings& settings,
                 int32_t infoVariant) {
    uint8_t* field = reinterpret_cast<uint8_t*>(&settings) + item.offset;
    switch (item.readForm) {
    case ReadForm::kCustomValue: {
        uint16_t value = 0;
        const int32_t result = ReadInterfaceSelection(engine, &value);
        if (result == PRNIF_OK) {
            std::memcpy(field, &value, sizeof value);
        }
        return result;
    }
    case ReadForm::kNumber:
        return ReadNumberItem(engine, item, field);
    case ReadForm::kByte:
        return ReadSerialItem(engine, item.queryId, field);
    case ReadForm::kText:
        return ReadBluetoothItem(engine, item.queryId, field, item.size);
    case ReadForm::kTextParts:
        return ReadBluetoothItemA(engine, reinterpret_cast<char*>(field));
    case ReadForm::kFramedPair: {
        uint16_t values[2] = {};
        const int32_t result = ReadInterfaceInformation(engine, &values[0], &values[1], infoVariant);
        if (result == PRNIF_OK) {
            std::memcpy(field, values, sizeof values);
        }
        return result;
    }
    }
    return PRNIF_ERR_BAD_REQUEST;
}

} // namespace

int32_t ReadInterfaceSettings(CComuIFSetEngine& engine, CommunicationIFSettings* settings, int32_t infoVariant) {
    if (settings == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const uint32_t mask = settings->selectMask;
    if (mask == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    if (!engine.HasTransport()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    engine.ReportProgress(0);

    // The share is taken over every set bit, those that name no item included, so
    // such bits keep the running total from reaching 100 before the end.
    const int32_t share = 100 / std::popcount(mask);
    int32_t progress = 0;
    int32_t result = PRNIF_OK;
    for (const ItemRow& item : kRecordItems) {
        if ((mask & item.bit) == 0) {
            continue;
        }
        const int32_t itemResult = ReadItem(engine, item, *settings, infoVariant);
        if (itemResult != PRNIF_OK) {
            result = itemResult;
        }
        progress += share;
        engine.ReportProgress(progress);
    }
    engine.ReportProgress(100);
    return result;
}
