// The header a header-searching parser is given: one of the library's own
// reply headers, or a header of 0 to 3 bytes taken from the fuzz input.
#pragma once

#include "fuzz_support.h"
#include "replies/reply_parsers.h"

struct FuzzHeader {
    ExactBytes bytes{nullptr, 0};
    ReplyHeader header{0, nullptr};
};

inline void ChooseHeader(FuzzInput& input, FuzzHeader& chosen) {
    static const uint8_t* const kKnown[] = {kCustomValueReplyHeader, kSerialReplyHeader, kUsbClassReplyHeader,
                                            kBluetoothItemReplyHeader, kBluetoothPartReplyHeader};
    const uint8_t selector = input.Byte();
    if (selector < 5 * 40) {
        chosen.bytes = ExactBytes(kKnown[selector % 5], 2);
    } else {
        uint8_t own[3] = {};
        const size_t length = input.Take(own, selector % 4);
        chosen.bytes = ExactBytes(own, length);
    }
    chosen.header.length = static_cast<int32_t>(chosen.bytes.size);
    chosen.header.bytes = chosen.bytes.data.get();
}

// True when `header` occurs in the reply: a parser that succeeded must have found it.
inline bool HeaderOccurs(const ExactBytes& reply, const ReplyHeader& header) {
    if (header.length < 2 || static_cast<size_t>(header.length) > reply.size) {
        return false;
    }
    for (size_t end = static_cast<size_t>(header.length); end <= reply.size; ++end) {
        if (std::memcmp(reply.data.get() + end - header.length, header.bytes, static_cast<size_t>(header.length)) ==
            0) {
            return true;
        }
    }
    return false;
}
