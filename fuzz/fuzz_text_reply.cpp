// Fuzz target: ParseTextReply; a parsed text is NUL-padded to the end of its field.
#include "reply_header_choice.h"

// Takes a header from the front of the input, parses the remaining bytes with it and, on status 0,
// checks that nothing but NULs follows the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FuzzHeader chosen;
    ChooseHeader(input, chosen);
    const ExactBytes reply = RestAsReply(input);
    auto out = std::make_unique<TextReply>();
    // Filled with nonzero bytes so that the padding must come from the parser, not from the fresh
    // allocation.
    std::memset(out.get(), 0xEE, sizeof(TextReply));
    const int32_t status =
        ParseTextReply(reply.data.get(), static_cast<int32_t>(reply.size), &chosen.header, out.get());
    FUZZ_CHECK(status == 0 || status == 1 || status == 4 || status == 6);
    if (status == 0) {
        FUZZ_CHECK(HeaderOccurs(reply, chosen.header));
        const size_t text = strnlen(reinterpret_cast<const char*>(out->text), sizeof(out->text));
        for (size_t i = text; i < sizeof(out->text); ++i) {
            FUZZ_CHECK(out->text[i] == 0);
        }
    }
    return 0;
}
