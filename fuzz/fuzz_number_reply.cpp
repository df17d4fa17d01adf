// Fuzz target: ParseNumberReply with the library's headers and odd ones.
#include "reply_header_choice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FuzzHeader chosen;
    ChooseHeader(input, chosen);
    const ExactBytes reply = RestAsReply(input);
    auto out = std::make_unique<NumberReply>();
    const int32_t status =
        ParseNumberReply(reply.data.get(), static_cast<int32_t>(reply.size), &chosen.header, out.get());
    FUZZ_CHECK(status == 0 || status == 1 || status == 4 || status == 6);
    if (status == 0) {
        FUZZ_CHECK(HeaderOccurs(reply, chosen.header));
        // header, a digit, 0x1F, a digit, NUL at the least
        FUZZ_CHECK(reply.size >= static_cast<size_t>(chosen.header.length) + 4);
    }
    return 0;
}
