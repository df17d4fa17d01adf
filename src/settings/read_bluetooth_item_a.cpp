// The multi-part transfer of Bluetooth item 'A'.
#include "settings/read_bluetooth_item_a.h"

#include <cstring>

#include "engine/result_codes.h"
#include "replies/reply_parsers.h"
#include "settings/read_query.h"

namespace {
constexpr int32_t kItemARequestId = 353;
constexpr uint8_t kItemACode = 0x41;
constexpr uint8_t kAcknowledge = 0x06; // ACK: send the next part
constexpr uint8_t kCancel = 0x18;      // CAN: the transfer is over
constexpr uint32_t kFieldSize = 80;    // the text and its NUL must fit the record field
constexpr int32_t kMaxParts = 10;
} // namespace

int32_t ReadBluetoothItemA(CComuIFSetEngine& engine, char* destination) {
    if (destination == nullptr || engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    engine.transport->Purge();
    const int32_t sent = engine.SendBuiltCommand(engine.ifSettingBuilder, kItemARequestId,
                                                 CKVCommunicationIFSetting::GetCommandLength(kItemARequestId));
    if (sent != PRNIF_OK) {
        return sent;
    }

    // From here on the printer is in the transfer, so every way out but a failed
    // acknowledgement ends it with CAN.
    const ReplyHeader header{2, kBluetoothPartReplyHeader};
    uint32_t total = 0;
    int32_t parts = 0;
    bool lastPartSeen = false;
    while (parts < kMaxParts) {
        const int32_t received = engine.ReceiveReply(kExchangeMaxPolls);
        if (received != PRNIF_OK) {
            SendControlByte(engine, kCancel);
            return received;
        }
        TextReply part{};
        uint8_t moreFollows = 0;
        const int32_t status = ParseTextPartReply(engine.replyBuffer, engine.replyLength, &header, &part, &moreFollows);
        if (status != kBuilderOk) {
            SendControlByte(engine, kCancel);
            return MapBuilderStatus(status);
        }
        if (part.itemCode != kItemACode) {
            SendControlByte(engine, kCancel);
            return PRNIF_ERR_UNEXPECTED_REPLY;
        }
        const void* end = std::memchr(part.text, 0, sizeof part.text);
        const uint32_t partLength =
            end == nullptr ? sizeof part.text : static_cast<uint32_t>(static_cast<const uint8_t*>(end) - part.text);
        if (total + partLength >= kFieldSize) {
            SendControlByte(engine, kCancel);
            return PRNIF_ERR_UNEXPECTED_REPLY;
        }
        std::memcpy(destination + total, part.text, partLength);
        total += partLength;
        destination[total] = '\0';
        if (moreFollows == 0) {
            lastPartSeen = true;
            break;
        }
        const int32_t acknowledged = SendControlByte(engine, kAcknowledge);
        if (acknowledged != PRNIF_OK) {
            return acknowledged;
        }
        ++parts;
    }
    const int32_t cancelled = SendControlByte(engine, kCancel);
    return lastPartSeen ? cancelled : static_cast<int32_t>(PRNIF_ERR_NO_REPLY);
}
