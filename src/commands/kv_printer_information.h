// Builder of the printer-information requests (GS I n).
#pragma once

#include <cstdint>

#include "commands/vanto_cmd_base.h"

// Command IDs of CKVPrinterInformation that the library uses by name: the two
// forms of the interface-information request ('o' and 'p').
enum PrinterInfoCommand : int32_t {
    kPrinterInfoInterfaceInfo = 126,
    kPrinterInfoInterfaceInfoVariant = 128,
};

class CKVPrinterInformation : public CVANTOCmdBase {
public:
    int32_t BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) override;
    static uint32_t GetCommandLength(int32_t id);
};
