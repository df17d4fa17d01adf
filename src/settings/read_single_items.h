// Single-item reads of the interface settings: USB class, baud rate, serial items
// 2 to 4 and the Bluetooth text items, each one query and one answer.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"

// USB class (query ID 92, answer "7R" item 1). The value must not exceed 65535;
// its low 8 bits are stored.
int32_t ReadUsbClass(CComuIFSetEngine& engine, uint8_t* usbClass);

// Serial baud rate (query ID 90, answer "73" item 1), stored as the printer reports it.
int32_t ReadBaudRate(CComuIFSetEngine& engine, int32_t* baudRate);

// Serial item 2, 3 or 4 (query ID 94, 95 or 96, byte answer "73"); the raw value
// byte is stored. Any other ID: -9997, with no traffic.
int32_t ReadSerialItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* value);

// Bluetooth item asked for by `commandId` (350, 351, 355, 357, 359 to 366; answer
// "7J"): the first `copyLength` bytes (1 to 80) of the zero-filled text are stored,
// with ',' for each 0x1F of item 'B'. An answer about another item gives -50.
int32_t ReadBluetoothItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* destination, uint32_t copyLength);
