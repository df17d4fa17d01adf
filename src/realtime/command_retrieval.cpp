// Command retrieval: assembles a user-setting command into the host's buffer.
#include "realtime/command_retrieval.h"

#include <cstring>

#include "commands/user_setting_command.h"
#include "prnif/prnif.h"

int32_t RetrieveUserSettingCommand(uint8_t functionCode, uint8_t item, const uint8_t* payload, uint32_t payloadLength,
                                   uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    if (buffer == nullptr || capacity == 0) {
        return PRNIF_ERR_BAD_BUFFER;
    }
    ByteList parameters;
    if (payload != nullptr && payloadLength != 0) {
        // A command whose length bytes cannot describe its payload is refused
        // rather than handed out with a length that lies.
        if (payloadLength > kMaxUserSettingPayload) {
            return PRNIF_ERR_BAD_BUFFER;
        }
        parameters.assign(payload, payload + payloadLength);
    }
    ByteList command;
    AssembleUserSettingCommand(functionCode, item, parameters, command);
    const uint32_t size = static_cast<uint32_t>(command.size());
    if (length != nullptr) {
        *length = size;
    }
    if (size > capacity) {
        return PRNIF_ERR_OUTPUT_TOO_SMALL;
    }
    std::memcpy(buffer, command.data(), size);
    return PRNIF_OK;
}
