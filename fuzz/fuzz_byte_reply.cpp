// Fuzz target: ParseByteReply with the library's headers and odd ones.
#include "reply_header_choice.h"

// Cuts a header and a reply from the input, runs ParseByteReply on them and accepts only status 0,
// 1, 4 or 6; a success also needs the header in the reply and a value up to 0xFF.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FuzzHeader chosen;
    ChooseHeader(input, chosen);
    const ExactBytes reply = RestAsReply(input);
    auto out = std::make_unique<NumberReply>();
    const int32_t status =
        ParseByteReply(reply.data.get(), static_cast<int32_t>(reply.size), &chosen.header, out.get());
    FUZZ_CHECK(status == 0 || status == 1 || status == 4 || status == 6);
    if (status == 0) {
        FUZZ_CHECK(HeaderOccurs(reply, chosen.header));
        FUZZ_CHECK(out->value <= 0xFF);
    }
    return 0;
}
