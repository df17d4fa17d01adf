// Number and byte replies: header, item number in decimal, 0x1F, then the value.
#include "replies/reply_parsers.h"

namespace {

constexpr uint8_t kItemSeparator = 0x1F;
constexpr uint32_t kLargestItemNumber = 255;

// Header, item number digits and the 0x1F behind them; *valueStart receives the
// index of the byte after the separator.
int32_t ParseItemNumber(const uint8_t* bytes, int32_t length, const ReplyHeader* header, uint8_t* itemNumber,
                        int32_t* valueStart) {
    int32_t at = 0;
    const int32_t status = FindReplyHeader(bytes, length, header, &at);
    if (status != kBuilderOk) {
        return status;
    }
    const int32_t digitsStart = at;
    const uint32_t item = ParseDecimal(bytes, length, &at);
    if (at == digitsStart || at >= length || bytes[at] != kItemSeparator || item > kLargestItemNumber) {
        return kBuilderMalformedReply;
    }
    *itemNumber = static_cast<uint8_t>(item);
    *valueStart = at + 1;
    return kBuilderOk;
}

} // namespace

int32_t ParseNumberReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, NumberReply* reply) {
    if (reply == nullptr) {
        return kBuilderBadArgument;
    }
    int32_t at = 0;
    const int32_t status = ParseItemNumber(bytes, length, header, &reply->itemNumber, &at);
    if (status != kBuilderOk) {
        return status;
    }
    const int32_t digitsStart = at;
    const uint32_t value = ParseDecimal(bytes, length, &at);
    if (at == digitsStart || at >= length || bytes[at] != 0) {
        return kBuilderMalformedReply;
    }
    reply->value = value;
    return kBuilderOk;
}

int32_t ParseByteReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, NumberReply* reply) {
    if (reply == nullptr) {
        return kBuilderBadArgument;
    }
    int32_t at = 0;
    uint8_t item = 0;
    const int32_t status = ParseItemNumber(bytes, length, header, &item, &at);
    if (status != kBuilderOk) {
        return status;
    }
    // The value is one raw byte, so 0x00 and 0x1F are values too; only the byte
    // after it must be the terminating NUL.
    if (at + 1 >= length || bytes[at + 1] != 0) {
        return kBuilderMalformedReply;
    }
    reply->itemNumber = item;
    reply->value = bytes[at];
    return kBuilderOk;
}
