// Reading the two 16-bit values of interface information through a temporary
// printer-information engine.
#pragma once

#include <cstdint>

#include "engine/base_engine.h"

// Runs CDipSWEngine::QueryInterfaceInformation on a temporary engine bound to the
// transport of `owner`; the owner's reply buffer is neither used nor changed, and
// the temporary engine reports no progress.
int32_t ReadInterfaceInformation(CBaseEngine& owner, uint16_t* first, uint16_t* second, int32_t infoVariant);
