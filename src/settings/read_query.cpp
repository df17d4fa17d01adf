// The one-byte answers of the multi-part transfer.
#include "settings/read_query.h"

int32_t SendControlByte(CBaseEngine& engine, uint8_t byte) {
    uint32_t written = 0;
    return engine.SendBytes(&byte, 1, &written, kExchangeRetryLimit);
}
