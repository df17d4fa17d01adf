// Building and sending the query command of a read, and the one-byte answers of
// the multi-part transfer.
#include "settings/read_query.h"

#include <memory>
#include <new>

#include "engine/result_codes.h"

int32_t SendTableQuery(CBaseEngine& engine, CVANTOCmdBase& builder, int32_t id, uint32_t length) {
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[length]());
    if (!command) {
        return PRNIF_ERR_NO_MEMORY;
    }
    uint32_t count = length;
    const int32_t status = builder.BuildCommand(id, command.get(), &count);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    uint32_t written = 0;
    return engine.SendBytes(command.get(), count, &written, kReadRetryLimit);
}

int32_t SendControlByte(CBaseEngine& engine, uint8_t byte) {
    uint32_t written = 0;
    return engine.SendBytes(&byte, 1, &written, kReadRetryLimit);
}
