// CDipSWEngine: a temporary engine, bound to the handle's transport for one
// printer-information read.
#pragma once

#include <cstdint>

#include "commands/kv_printer_information.h"
#include "engine/base_engine.h"

class CDipSWEngine : public CBaseEngine {
public:
    // Borrows the transport and the pause seam of the handle's engine; no callback.
    explicit CDipSWEngine(const CBaseEngine& owner) : CBaseEngine(owner.pauseSeam) { BorrowTransport(owner); }

    // Asks for the interface information (request 'o', ID 126, when infoVariant is
    // 0; request 'p', ID 128, otherwise) and stores the two little-endian 16-bit
    // values of the '_'-framed answer. The transport is not purged first. Both
    // destinations are written only when the answer parses.
    int32_t QueryInterfaceInformation(uint16_t* first, uint16_t* second, int32_t infoVariant);

    CKVPrinterInformation printerInfoBuilder;
};
