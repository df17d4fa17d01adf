// Fuzz target: CheckEnterReply, the acknowledgement of user setting mode,
// against a plain search for '7', space, NUL.
#include "engine/mode_change_engine.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const ExactBytes reply = RestAsReply(input);
    const bool found = CModeChangeEngine::CheckEnterReply(reply.data.get(), static_cast<int32_t>(reply.size));
    bool expected = false;
    for (size_t i = 0; i + 3 <= reply.size; ++i) {
        expected = expected || (reply.data[i] == 0x37 && reply.data[i + 1] == 0x20 && reply.data[i + 2] == 0x00);
    }
    FUZZ_CHECK(found == expected);
    return 0;
}
