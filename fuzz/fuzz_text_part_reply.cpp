// Fuzz target: ParseTextPartReply; a parsed part has a text and a flag of 0 or 1.
#include "reply_header_choice.h"

// Takes a header from the front of the input, parses the remaining bytes with it and, on status 0,
// checks the flag, the text and its padding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FuzzHeader chosen;
    ChooseHeader(input, chosen);
    const ExactBytes reply = RestAsReply(input);
    auto out = std::make_unique<TextReply>();
    // 0xEE is neither 0 nor 1, so a success that leaves the flag unwritten is caught.
    auto moreFollows = std::make_unique<uint8_t>(0xEE);
    const int32_t status = ParseTextPartReply(reply.data.get(), static_cast<int32_t>(reply.size), &chosen.header,
                                              out.get(), moreFollows.get());
    FUZZ_CHECK(status == 0 || status == 1 || status == 4 || status == 6);
    if (status == 0) {
        FUZZ_CHECK(HeaderOccurs(reply, chosen.header));
        FUZZ_CHECK(*moreFollows == 0 || *moreFollows == 1);
        FUZZ_CHECK(out->text[0] != 0);
        // A text that fills the field gives its full size, and the loop then has nothing to check.
        const size_t text = strnlen(reinterpret_cast<const char*>(out->text), sizeof(out->text));
        for (size_t i = text; i < sizeof(out->text); ++i) {
            FUZZ_CHECK(out->text[i] == 0);
        }
    }
    return 0;
}
