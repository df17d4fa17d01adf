// Reading customized setting 10, the interface selection.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"

// Sends the customized-value request for setting 10 (kCustValueReadSelection, no purge first) and
// looks for the answer "7'" item 10 among the NUL-ended segments of the reply.
// A one-byte reply is a leftover and is replaced by the next one received.
int32_t ReadInterfaceSelection(CComuIFSetEngine& engine, uint16_t* value);
