// Assembly of a user-setting command from its function, first parameter and payload.
#include "commands/user_setting_command.h"

void AssembleUserSettingCommand(uint8_t fn, uint8_t a, const ByteList& payload, ByteList& out) {
    out.clear();
    out.reserve(7 + payload.size());
    out.insert(out.end(), {0x1D, 0x28, 0x45, 0x00, 0x00, fn, a});
    out.insert(out.end(), payload.begin(), payload.end());
    // pL/pH describe fn, a and the payload; only the low 16 bits fit the field.
    const uint32_t described = static_cast<uint32_t>(payload.size()) + 2;
    out[3] = static_cast<uint8_t>(described & 0xFF);
    out[4] = static_cast<uint8_t>((described >> 8) & 0xFF);
}
