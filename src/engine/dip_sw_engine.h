// CDipSWEngine: a temporary engine, bound to the handle's transport for one
// printer-information read.
#pragma once

#include "commands/kv_printer_information.h"
#include "engine/base_engine.h"

class CDipSWEngine : public CBaseEngine {
public:
    // Borrows the transport and the pause seam of the handle's engine; no callback.
    explicit CDipSWEngine(const CBaseEngine& owner) : CBaseEngine(owner.pauseSeam) { BindTransport(owner.transport); }

    CKVPrinterInformation printerInfoBuilder;
};
