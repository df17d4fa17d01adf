// The exchange operations of the code above the engine: purging, sending a
// complete command, building a table command and sending it, and one query.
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
    return SendCommand(buffer, built);
}

void CBaseEngine::PurgeTransport() {
    if (transport != nullptr) {
        transport->Purge();
    }
}

int32_t CBaseEngine::SendCommand(const uint8_t* data, uint32_t size) {
    uint32_t written = 0;
    return SendBytes(data, size, &written, kExchangeRetryLimit);
}

int32_t CBaseEngine::SendCommand(const ByteList& command) {
    return SendCommand(command.data(), static_cast<uint32_t>(command.size()));
}

int32_t CBaseEngine::Query(CVANTOCmdBase& builder, int32_t id, uint32_t length, bool purgeFirst) {
    if (purgeFirst) {
        PurgeTransport();
    }
    const int32_t sent = SendBuiltCommand(builder, id, length);
    if (sent != PRNIF_OK) {
        return sent;
    }
    return ReceiveReply(kExchangeMaxPolls);
}
