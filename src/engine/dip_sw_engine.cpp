// The printer-information query of the temporary CDipSWEngine.
#include "engine/dip_sw_engine.h"

#include "engine/result_codes.h"
#include "replies/reply_parsers.h"

namespace {
constexpr int32_t kInfoRequestDefault = 126;
constexpr int32_t kInfoRequestVariant = 128;
} // namespace

int32_t CDipSWEngine::QueryInterfaceInformation(uint16_t* first, uint16_t* second, int32_t infoVariant) {
    if (first == nullptr || second == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const int32_t id = infoVariant != 0 ? kInfoRequestVariant : kInfoRequestDefault;
    const int32_t sent = SendBuiltCommand(printerInfoBuilder, id, CKVPrinterInformation::GetCommandLength(id));
    if (sent != PRNIF_OK) {
        return sent;
    }
    const int32_t received = ReceiveReply(kExchangeMaxPolls);
    if (received != PRNIF_OK) {
        return received;
    }
    uint16_t firstValue = 0;
    uint16_t secondValue = 0;
    const int32_t status = ParseFramedValuePair(replyBuffer, replyLength, &firstValue, &secondValue);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    *first = firstValue;
    *second = secondValue;
    return PRNIF_OK;
}
