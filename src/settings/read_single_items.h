// Single-item reads of the interface settings: USB class, baud rate, serial items
// 2 to 4 and the Bluetooth text items, each one query and one answer.
#pragma once

#include <cstdint>

#include "engine/comu_if_set_engine.h"
#include "items/item_table.h"

// A number item (read form kNumber): the row's query, its answer's header and
// item number, the value at most the row's limit; a one-byte field keeps the low
// 8 bits, a four-byte field the value.
int32_t ReadNumberItem(CComuIFSetEngine& engine, const ItemRow& item, uint8_t* destination);

// USB class (query kIFReadUsbClass, answer "7R" item 1). The value must not exceed 65535;
// its low 8 bits are stored.
int32_t ReadUsbClass(CComuIFSetEngine& engine, uint8_t* usbClass);

// Serial baud rate (query kIFReadBaudRate, answer "73" item 1), stored as the printer reports it.
int32_t ReadBaudRate(CComuIFSetEngine& engine, int32_t* baudRate);

// Serial item 2, 3 or 4 (the query of a byte-form row, answer "73"); the raw
// value byte is stored. Any other ID: PRNIF_ERR_BAD_REQUEST, with no traffic.
int32_t ReadSerialItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* value);

// Bluetooth item asked for by `commandId` (the query of a text-form row; answer
// "7J"): the first `copyLength` bytes (1 to 80) of the zero-filled text are stored,
// with ',' for each 0x1F of item 'B'. An answer about another item gives
// PRNIF_ERR_UNEXPECTED_REPLY.
int32_t ReadBluetoothItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* destination, uint32_t copyLength);
