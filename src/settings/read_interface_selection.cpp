// Reading customized setting 10: the reply may hold several NUL-ended answers
// (stale ones in front), so it is searched segment by segment.
#include "settings/read_interface_selection.h"

#include "commands/kv_custum_value.h"
#include "engine/result_codes.h"
#include "items/item_table.h"
#include "replies/reply_parsers.h"

int32_t ReadInterfaceSelection(CComuIFSetEngine& engine, uint16_t* value) {
    if (value == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const ItemRow& item = RecordItem(PRNIF_SEL_CUSTOM_VALUE_10);
    CKVCustumValue builder;
    int32_t received =
        engine.Query(builder, item.queryId, CKVCustumValue::GetCommandLength(item.queryId), /*purgeFirst=*/false);
    if (received != PRNIF_OK) {
        return received;
    }
    if (engine.ReplyLength() == 1) {
        received = engine.ReceiveReply(kExchangeMaxPolls);
        if (received != PRNIF_OK) {
            return received;
        }
    }

    const ReplyHeader header{2, item.replyHeader};
    const uint8_t* reply = engine.ReplyBytes();
    int32_t lastStatus = -1; // no segment examined yet
    int32_t start = 0;
    for (int32_t end = 0; end < engine.ReplyLength(); ++end) {
        if (reply[end] != 0) {
            continue;
        }
        NumberReply answer{};
        int32_t status = ParseNumberReply(reply + start, end - start + 1, &header, &answer);
        if (status == kBuilderOk) {
            if (answer.value > item.valueLimit) {
                status = kBuilderMalformedReply;
            } else if (answer.itemNumber != item.item) {
                status = kBuilderWrongReply;
            } else {
                *value = static_cast<uint16_t>(answer.value);
                return PRNIF_OK;
            }
        }
        lastStatus = status;
        start = end + 1;
    }
    // Without a single NUL the reply holds no complete answer at all.
    return lastStatus < 0 ? static_cast<int32_t>(PRNIF_ERR_BAD_REQUEST) : MapBuilderStatus(lastStatus);
}
