// Text replies, text part replies and the check of a Bluetooth item's reply.
#include <cstring>

#include "items/item_table.h"
#include "replies/reply_parsers.h"

namespace {

constexpr uint8_t kLastPart = 0x40;
constexpr uint8_t kMorePartsFollow = 0x41;
constexpr uint8_t kBluetoothItemSeparator = 0x1F;

// Copies the text from `start` up to the first NUL into the zeroed text field.
// A text longer than the 80-byte field is refused as malformed rather than cut:
// no item the printer keeps is that long, and a cut value would reach the host's
// record looking complete.
int32_t CopyText(const uint8_t* bytes, int32_t length, int32_t start, bool mayBeEmpty, TextReply* reply) {
    if (start >= length) {
        return kBuilderMalformedReply;
    }
    const void* nul = std::memchr(bytes + start, 0, static_cast<size_t>(length - start));
    if (nul == nullptr) {
        return kBuilderMalformedReply;
    }
    const size_t textLength = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (bytes + start));
    if ((textLength == 0 && !mayBeEmpty) || textLength > sizeof(reply->text)) {
        return kBuilderMalformedReply;
    }
    reply->itemCode = bytes[start - 1];
    std::memset(reply->text, 0, sizeof(reply->text));
    std::memcpy(reply->text, bytes + start, textLength);
    return kBuilderOk;
}

} // namespace

int32_t ParseTextReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, TextReply* reply) {
    if (reply == nullptr) {
        return kBuilderBadArgument;
    }
    int32_t at = 0;
    const int32_t status = FindReplyHeader(bytes, length, header, &at);
    if (status != kBuilderOk) {
        return status;
    }
    // `at` is the item code; the text starts behind it and may be empty.
    return CopyText(bytes, length, at + 1, true, reply);
}

int32_t ParseTextPartReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, TextReply* reply,
                           uint8_t* moreFollows) {
    if (reply == nullptr || moreFollows == nullptr) {
        return kBuilderBadArgument;
    }
    int32_t at = 0;
    const int32_t status = FindReplyHeader(bytes, length, header, &at);
    if (status != kBuilderOk) {
        return status;
    }
    if (at >= length) {
        return kBuilderMalformedReply;
    }
    if (bytes[at] == kLastPart) {
        *moreFollows = 0;
    } else if (bytes[at] == kMorePartsFollow) {
        *moreFollows = 1;
    } else {
        return kBuilderMalformedReply;
    }
    // Flag, item code, then a text that must hold at least one byte.
    return CopyText(bytes, length, at + 2, false, reply);
}

int32_t CheckBluetoothItemReply(int32_t commandId, const uint8_t* bytes, int32_t length, uint8_t* destination,
                                int32_t copyLength) {
    if (bytes == nullptr || destination == nullptr || length <= 0) {
        return kBuilderBadArgument;
    }
    // Callers copy 1 to 80 bytes; anything else would read outside the text field.
    if (copyLength < 1 || copyLength > kReplyTextSize) {
        return kBuilderBadArgument;
    }
    const ReplyHeader header{2, kBluetoothItemReplyHeader};
    TextReply reply{};
    const int32_t status = ParseTextReply(bytes, length, &header, &reply);
    if (status != kBuilderOk) {
        return status;
    }
    // The item code the answer must carry is the one of the item whose text
    // query `commandId` is; an ID that asks for no text item has no right answer.
    const ItemRow* item = FindItemByQuery(commandId, ReadForm::kText);
    if (item == nullptr || reply.itemCode != item->item) {
        return kBuilderWrongReply;
    }
    // The printer separates the entries of item 'B' with 0x1F; the host sees commas.
    if (item->commaSeparated) {
        for (size_t i = 0; i < sizeof(reply.text) && reply.text[i] != 0; ++i) {
            if (reply.text[i] == kBluetoothItemSeparator) {
                reply.text[i] = ',';
            }
        }
    }
    std::memcpy(destination, reply.text, static_cast<size_t>(copyLength));
    return kBuilderOk;
}
