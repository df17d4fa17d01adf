// Writing the serial items and the Bluetooth items selected in a settings
// record, as one batch that neither enters nor leaves user setting mode.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"
#include "prnif/prnif.h"

// Baud rate, serial items 2, 3 and 4, in that order, each when selected.
int32_t WriteSerialSettings(CComuIFSetEngine& engine, const CommunicationIFSettings* settings);

// Bluetooth items 'I', '1', 'A', 'B', each when selected, then the interface
// selection from customValue10 when bit 0x1 is set with at least one of them.
int32_t WriteBluetoothSettings(CComuIFSetEngine& engine, const CommunicationIFSettings* settings);
