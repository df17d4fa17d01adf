// GetCommand: hands the host the bytes of a user-setting command without sending it.
#include "api/export_guard.h"
#include "realtime/command_retrieval.h"

extern "C" {

// The handle is tested like every other export's but plays no further part.
PRNIF_API int32_t PRNIF_CALL GetCommand(PrnifHandle handle, uint32_t functionCode, uint32_t item,
                                        const uint8_t* payload, uint32_t payloadLength, uint8_t* buffer,
                                        uint32_t capacity, uint32_t* length) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] {
        return RetrieveUserSettingCommand(static_cast<uint8_t>(functionCode), static_cast<uint8_t>(item), payload,
                                          payloadLength, buffer, capacity, length);
    });
}

} // extern "C"
