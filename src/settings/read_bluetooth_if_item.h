// Reading one Bluetooth item as the raw text of the printer's reply.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"

// Sends the read command for `item` (no purge first), takes one reply and copies
// its text (the bytes between a 3-byte header, 4 for item 'A', and the closing
// NUL) into `buffer`, which is zero-filled first; the copy is not NUL-terminated.
// The text length is stored in *length (if given) also when it does not fit
// (PRNIF_ERR_OUTPUT_TOO_SMALL). After item 'A' the part is acknowledged with
// 0x06. Null buffer or capacity 0: PRNIF_ERR_BAD_BUFFER.
int32_t ReadBluetoothIFItem(CComuIFSetEngine& engine, uint8_t item, uint8_t* buffer, uint32_t capacity,
                            uint32_t* length);
