// Builder of the interface-setting commands: serial, USB class, Bluetooth items.
#pragma once

#include <cstdint>

#include "commands/vanto_cmd_base.h"

class CKVCommunicationIFSetting : public CVANTOCmdBase {
public:
    int32_t BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) override;
    static uint32_t GetCommandLength(int32_t id);
};
