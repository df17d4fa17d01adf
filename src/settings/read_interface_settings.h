// Reading every item selected in a CommunicationIFSettings record.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"
#include "prnif/prnif.h"

// Walks selectMask from bit 0x1 up to 0x80000000 and reads each selected item into
// its field, reporting progress 0, a share of 100 after each item and 100 at the
// end. Every selected item is attempted; the last failure in bit order is
// returned, 1 when all succeeded. Fields of unselected or failed items keep their
// bytes (btItemA may hold the parts that arrived). `infoVariant` picks the
// interface-information request.
int32_t ReadInterfaceSettings(CComuIFSetEngine& engine, CommunicationIFSettings* settings, int32_t infoVariant);
