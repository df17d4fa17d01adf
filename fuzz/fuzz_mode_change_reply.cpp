// Fuzz target: ParseModeChangeReply, the reply to the real-time mode change.
#include <algorithm>

#include "fuzz_support.h"
#include "realtime/realtime_mode_change.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteList reply(data, data + size);
    ByteList text{0xEE};
    const int32_t result = ParseModeChangeReply(reply, text);
    FUZZ_CHECK(result == 1 || result == -5000 || result == -9991);
    if (result == 1) {
        // '7', '\', the text, NUL: the text holds no NUL and is shorter than the reply by three.
        FUZZ_CHECK(text.size() + 3 <= reply.size());
        FUZZ_CHECK(std::find(text.begin(), text.end(), uint8_t{0}) == text.end());
    } else {
        FUZZ_CHECK(text.empty());
    }
    return 0;
}
