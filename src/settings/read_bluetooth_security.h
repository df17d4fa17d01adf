// Reading the Bluetooth security items 'Q' to 'X' into a BluetoothSecuritySettings record.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"
#include "prnif/prnif.h"

// Reads 'Q' (16 bytes of text) and then 'R' to 'X' (first character each) in
// offset order, stopping at the first failure: items read before it keep their
// new values, the rest keep what the host put there.
int32_t ReadBluetoothSecurity(CComuIFSetEngine& engine, BluetoothSecuritySettings* settings);
