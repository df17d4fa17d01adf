// Writing Bluetooth items directly, outside any setting-mode transaction: the
// security items 'R' to 'X' from their record, or any one item from raw bytes.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"
#include "prnif/prnif.h"

// Sends the seven commands 1D 28 45 03 00 0D c v for 'R' to 'X', all built
// before the first goes out; stops at the first failing send.
int32_t WriteBluetoothSecurity(CComuIFSetEngine& engine, const BluetoothSecuritySettings* settings);

// Sends 1D 28 45 pL pH 0D item data. PRNIF_ERR_BAD_BUFFER for null data, a
// length of 0, or data too long for the command's length bytes.
int32_t WriteBluetoothIFItem(CComuIFSetEngine& engine, uint8_t item, const uint8_t* data, uint32_t length);
