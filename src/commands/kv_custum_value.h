// Builder of the customized-value commands: enter/leave user setting mode, value requests.
#pragma once

#include <cstdint>

#include "commands/vanto_cmd_base.h"

class CKVCustumValue : public CVANTOCmdBase {
public:
    int32_t BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) override;
    static uint32_t GetCommandLength(int32_t id);
};
