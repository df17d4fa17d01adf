// Reading customized setting 10: the reply may hold several NUL-ended answers
// (stale ones in front), so it is searched segment by segment.
#include "settings/read_interface_selection.h"

#include "commands/kv_custum_value.h"
#include "engine/result_codes.h"
#include "replies/reply_parsers.h"
#include "settings/read_query.h"

namespace {
constexpr int32_t kSelectionRequestId = 85;
constexpr uint8_t kSelectionSettingNumber = 10;
constexpr uint32_t kMaxSelectionValue = 65535;
} // namespace

int32_t ReadInterfaceSelection(CComuIFSetEngine& engine, uint16_t* value) {
    if (value == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    CKVCustumValue builder;
    const int32_t sent =
        engine.SendBuiltCommand(builder, kSelectionRequestId, CKVCustumValue::GetCommandLength(kSelectionRequestId));
    if (sent != PRNIF_OK) {
        return sent;
    }
    int32_t received = engine.ReceiveReply(kExchangeMaxPolls);
    if (received != PRNIF_OK) {
        return received;
    }
    if (engine.replyLength == 1) {
        received = engine.ReceiveReply(kExchangeMaxPolls);
        if (received != PRNIF_OK) {
            return received;
        }
    }

    const ReplyHeader header{2, kCustomValueReplyHeader};
    const uint8_t* reply = engine.replyBuffer;
    int32_t lastStatus = -1; // no segment examined yet
    int32_t start = 0;
    for (int32_t end = 0; end < engine.replyLength; ++end) {
        if (reply[end] != 0) {
            continue;
        }
        NumberReply answer{};
        int32_t status = ParseNumberReply(reply + start, end - start + 1, &header, &answer);
        if (status == kBuilderOk) {
            if (answer.value > kMaxSelectionValue) {
                status = kBuilderMalformedReply;
            } else if (answer.itemNumber != kSelectionSettingNumber) {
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
