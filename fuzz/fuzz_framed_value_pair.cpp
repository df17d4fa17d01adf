// Fuzz target: ParseFramedValuePair, checked against the payload that
// ExtractFramedPayload finds in the same reply.
#include "fuzz_support.h"
#include "replies/reply_parsers.h"

// Parses two 16-bit values from a reply and, on success, extracts the payload from the same bytes
// and compares it with them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const ExactBytes reply = RestAsReply(input);
    auto first = std::make_unique<uint16_t>(0xEEEE);
    auto second = std::make_unique<uint16_t>(0xEEEE);
    const int32_t length = static_cast<int32_t>(reply.size);
    const int32_t status = ParseFramedValuePair(reply.data.get(), length, first.get(), second.get());
    FUZZ_CHECK(status == 0 || status == 1 || status == 2 || status == 6);
    if (status == 0) {
        ExactBytes buffer(reply.data.get(), reply.size);
        FramedPayload payload{0, buffer.data.get()};
        FUZZ_CHECK(ExtractFramedPayload(reply.data.get(), length, &payload) == 0);
        // Four value bytes and the closing NUL make at least 5, which also keeps the reads below
        // inside the payload.
        FUZZ_CHECK(payload.length > 4);
        // Low byte first: 0x34 0x12 must give 0x1234.
        FUZZ_CHECK(*first == (payload.buffer[0] | (payload.buffer[1] << 8)));
        FUZZ_CHECK(*second == (payload.buffer[2] | (payload.buffer[3] << 8)));
    }
    return 0;
}
