// Fuzz target: ExtractFramedPayload into a buffer exactly as long as the reply.
#include "fuzz_support.h"
#include "replies/reply_parsers.h"

// Copies the whole input into an exactly sized reply, extracts into an equally long buffer and, on
// status 0, checks that the payload is one NUL-terminated string shorter than the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const ExactBytes reply = RestAsReply(input);
    ExactBytes buffer(reply.data.get(), reply.size);
    FramedPayload payload{0xEEEEEEEEu, buffer.data.get()};
    const int32_t status = ExtractFramedPayload(reply.data.get(), static_cast<int32_t>(reply.size), &payload);
    FUZZ_CHECK(status == 0 || status == 1 || status == 6);
    if (status == 0) {
        FUZZ_CHECK(payload.length >= 1 && payload.length < reply.size);
        FUZZ_CHECK(payload.buffer[payload.length - 1] == 0);
        // The last byte is left out: with length 3, bytes 0 and 1 must be nonzero.
        for (uint32_t i = 0; i + 1 < payload.length; ++i) {
            FUZZ_CHECK(payload.buffer[i] != 0);
        }
    }
    return 0;
}
