// Fuzz target: ParseDecimal from any start position over any bytes.
#include "fuzz_support.h"
#include "replies/reply_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t start = input.Byte();
    const ExactBytes reply = RestAsReply(input);
    const int32_t length = static_cast<int32_t>(reply.size);
    // A start at the length or one past it reads nothing.
    int32_t position = start % (length + 2);
    const int32_t from = position;
    const uint32_t value = ParseDecimal(reply.data.get(), length, &position);

    uint32_t expected = 0;
    int32_t end = from;
    while (end < length && reply.data[end] >= '0' && reply.data[end] <= '9') {
        expected = expected * 10u + static_cast<uint32_t>(reply.data[end] - '0');
        ++end;
    }
    FUZZ_CHECK(value == expected);
    FUZZ_CHECK(position == end);
    return 0;
}
