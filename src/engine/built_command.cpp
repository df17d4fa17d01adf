// Building a table command into a buffer of exactly its length and sending it.
#include <memory>
#include <new>

#include "engine/base_engine.h"
#include "engine/result_codes.h"

int32_t CBaseEngine::SendBuiltCommand(CVANTOCmdBase& builder, int32_t id, uint32_t length) {
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    // Allocated without throwing, so that a failed step still lets a transaction
    // reach its leave command.
    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]());
    if (!buffer) {
        return PRNIF_ERR_NO_MEMORY;
    }
    uint32_t built = length;
    const int32_t status = builder.BuildCommand(id, buffer.get(), &built);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    uint32_t written = 0;
    return SendBytes(buffer.get(), built, &written, kExchangeRetryLimit);
}
