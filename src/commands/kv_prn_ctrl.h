// Builder of the printer-control commands (the opening command string of a transaction).
#pragma once

#include <cstdint>

#include "commands/vanto_cmd_base.h"

// Command IDs of CKVPRNCtrl that the library uses by name.
enum PrnCtrlCommand : int32_t {
    kPrnCtrlOpening = 20, // opens every user-setting-mode transaction
};

class CKVPRNCtrl : public CVANTOCmdBase {
public:
    int32_t BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) override;
    static uint32_t GetCommandLength(int32_t id);
};
