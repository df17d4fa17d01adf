// Building a table command into a buffer of exactly its length and sending it.
#include <memory>
#include <new>

#include "engine/base_engine.h"
#include "engine/result_codes.h"

int32_t CBaseEngine::SendBuiltCommand(CVANTOCmdBase& builder, int32_t id, uint32_t length) {
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    // Table commands are a few bytes long and are built on the stack; a longer
    // one gets a heap buffer, allocated without throwing so that a failed step
    // still lets a transaction reach its leave command.
    constexpr uint32_t kStackCommandSize = 32;
    uint8_t stackBuffer[kStackCommandSize] = {};
    std::unique_ptr<uint8_t[]> heapBuffer;
    uint8_t* buffer = stackBuffer;
    if (length > kStackCommandSize) {
        heapBuffer.reset(new (std::nothrow) uint8_t[length]());
        if (!heapBuffer) {
            return PRNIF_ERR_NO_MEMORY;
        }
        buffer = heapBuffer.get();
    }
    uint32_t built = length;
    const int32_t status = builder.BuildCommand(id, buffer, &built);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    uint32_t written = 0;
    return SendBytes(buffer, built, &written, kExchangeRetryLimit);
}
