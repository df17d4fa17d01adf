// Writing the interface selection (customized setting 10), the USB class and
// the serial baud rate, each inside a setting-mode transaction.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"

// Enters user setting mode, writes setting 10 and leaves again.
// Progress 0, then 10, 30, 80, 100 from the transaction and 100 once more.
int32_t WriteInterfaceSelection(CComuIFSetEngine& engine, uint16_t selection);

// Writes the USB class, preceded by the interface selection when `selection`
// is not null, without entering or leaving user setting mode.
int32_t WriteUsbClass(CComuIFSetEngine& engine, uint8_t usbClass, const uint16_t* selection);

// Writes the baud rate (above 0), preceded by the interface selection when
// `selection` is not null, entering and leaving user setting mode around them.
int32_t WriteBaudRate(CComuIFSetEngine& engine, int32_t rate, const uint16_t* selection);
