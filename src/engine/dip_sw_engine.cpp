// The printer-information query of the temporary CDipSWEngine.
#include "engine/dip_sw_engine.h"

#include "engine/result_codes.h"
#include "items/item_table.h"
#include "replies/reply_parsers.h"

int32_t CDipSWEngine::QueryInterfaceInformation(uint16_t* first, uint16_t* second, int32_t infoVariant) {
    if (first == nullptr || second == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // Both request IDs come from the same item row, and the chosen one also selects the length
    // passed to Query.
    const ItemRow& item = RecordItem(PRNIF_SEL_INTERFACE_INFO);
    const int32_t id = infoVariant != 0 ? item.variantQueryId : item.queryId;
    const int32_t received =
        Query(printerInfoBuilder, id, CKVPrinterInformation::GetCommandLength(id), /*purgeFirst=*/false);
    if (received != PRNIF_OK) {
        return received;
    }
    // Parsing into locals leaves the caller's two values unchanged when the answer is malformed.
    uint16_t firstValue = 0;
    uint16_t secondValue = 0;
    const int32_t status = ParseFramedValuePair(replyBuffer, replyLength, &firstValue, &secondValue);
    // The parser reports a builder status, which needs mapping; Query's result is already a result
    // code and is returned as it is.
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    *first = firstValue;
    *second = secondValue;
    return PRNIF_OK;
}
