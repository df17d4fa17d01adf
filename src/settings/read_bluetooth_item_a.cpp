// The multi-part transfer of Bluetooth item 'A'.
#include "settings/read_bluetooth_item_a.h"

#include <cstring>

#include "engine/result_codes.h"
#include "items/item_table.h"
#include "replies/reply_parsers.h"

namespace {
// Counts parts that announce more and were acknowledged; a tenth such part is still acknowledged
// before the loop gives up.
constexpr int32_t kMaxParts = 10;
} // namespace

// Nothing is written to `destination` until a part passes every check, so an early failure leaves
// it untouched and a later one leaves the parts joined so far.
int32_t ReadBluetoothItemA(CComuIFSetEngine& engine, char* destination) {
    if (destination == nullptr || !engine.HasTransport()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const ItemRow& item = RecordItem(PRNIF_SEL_BT_ITEM_A);
    // Purging must come before the query, or it could discard the answer itself.
    engine.PurgeTransport();
    const int32_t sent = engine.SendBuiltCommand(engine.ifSettingBuilder, item.queryId,
                                                 CKVCommunicationIFSetting::GetCommandLength(item.queryId));
    if (sent != PRNIF_OK) {
        return sent;
    }

    // From here on the printer is in the transfer, so every way out but a failed
    // acknowledgement ends it with CAN.
    const ReplyHeader header{2, item.replyHeader};
    uint32_t total = 0;
    int32_t parts = 0;
    bool lastPartSeen = false;
    while (parts < kMaxParts) {
        const int32_t received = engine.ReceiveReply(kExchangeMaxPolls);
        if (received != PRNIF_OK) {
            // The outcome of this CAN is ignored so that the caller gets the receive error.
            SendControlByte(engine, kEndTransfer);
            return received;
        }
        TextReply part{};
        uint8_t moreFollows = 0;
        const int32_t status =
            ParseTextPartReply(engine.ReplyBytes(), engine.ReplyLength(), &header, &part, &moreFollows);
        if (status != kBuilderOk) {
            SendControlByte(engine, kEndTransfer);
            return MapBuilderStatus(status);
        }
        if (part.itemCode != item.item) {
            SendControlByte(engine, kEndTransfer);
            return PRNIF_ERR_UNEXPECTED_REPLY;
        }
        // A text of exactly 80 bytes fills the field without a NUL, so the search is bounded and a
        // miss means a full field.
        const void* end = std::memchr(part.text, 0, sizeof part.text);
        const uint32_t partLength =
            end == nullptr ? sizeof part.text : static_cast<uint32_t>(static_cast<const uint8_t*>(end) - part.text);
        // The text and its NUL must fit the record field.
        if (total + partLength >= item.size) {
            SendControlByte(engine, kEndTransfer);
            return PRNIF_ERR_UNEXPECTED_REPLY;
        }
        // With an 80-byte field and 50 bytes held, a part of 29 ends at 79 and leaves room for the
        // NUL; one of 30 was refused above.
        std::memcpy(destination + total, part.text, partLength);
        total += partLength;
        destination[total] = '\0';
        if (moreFollows == 0) {
            lastPartSeen = true;
            break;
        }
        const int32_t acknowledged = SendControlByte(engine, kAcknowledgePart);
        if (acknowledged != PRNIF_OK) {
            return acknowledged;
        }
        ++parts;
    }
    // After a complete text a failed CAN still becomes the result, although `destination` is
    // already filled.
    const int32_t cancelled = SendControlByte(engine, kEndTransfer);
    return lastPartSeen ? cancelled : static_cast<int32_t>(PRNIF_ERR_NO_REPLY);
}
