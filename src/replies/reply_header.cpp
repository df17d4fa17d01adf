// The header search and the decimal reader shared by the header-framed replies.
#include <cstring>

#include "replies/reply_parsers.h"

int32_t FindReplyHeader(const uint8_t* bytes, int32_t length, const ReplyHeader* header, int32_t* afterHeader) {
    // A negative length is as unusable as an empty range.
    if (bytes == nullptr || header == nullptr || header->bytes == nullptr || afterHeader == nullptr || length <= 0) {
        return kBuilderBadArgument;
    }
    const int32_t n = header->length;
    if (length < n) {
        return kBuilderMalformedReply;
    }
    if (n <= 1) {
        return kBuilderNotSupported;
    }
    // The first complete header wins: stale bytes in front of it are skipped and a
    // second answer behind it is ignored.
    for (int32_t end = n - 1; end < length; ++end) {
        if (std::memcmp(bytes + (end - n + 1), header->bytes, static_cast<size_t>(n)) == 0) {
            *afterHeader = end + 1;
            return kBuilderOk;
        }
    }
    return kBuilderMalformedReply;
}

uint32_t ParseDecimal(const uint8_t* bytes, int32_t length, int32_t* position) {
    if (bytes == nullptr || position == nullptr) {
        return 0;
    }
    int32_t at = *position;
    // A position in front of the range reads nothing rather than before the bytes.
    if (at < 0) {
        return 0;
    }
    // No overflow test: the printer's numbers fit, and a longer run of digits wraps
    // modulo 2^32 as the value is unsigned.
    uint32_t value = 0;
    while (at < length && bytes[at] >= '0' && bytes[at] <= '9') {
        value = value * 10u + static_cast<uint32_t>(bytes[at] - '0');
        ++at;
    }
    *position = at;
    return value;
}
