// The setting commands of the write operations, each built into a byte list of
// exactly its length before anything is sent. Results are result codes.
#pragma once

#include <cstdint>

#include "commands/builder_status.h"
#include "commands/byte_list.h"
#include "commands/kv_communication_if_setting.h"
#include "engine/result_codes.h"
#include "prnif/prnif.h"

// The course every builder call of a write takes: a zero-filled command of
// `length` bytes (a length of 0 gives PRNIF_ERR_BAD_REQUEST),
// `build(out, &inOutLength)` fills it, a builder status other than kBuilderOk
// is mapped, and the command is cut to the length built.
template <class Build> int32_t BuildIntoList(uint32_t length, ByteList& command, Build build) {
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    command.assign(length, 0);
    uint32_t built = length;
    const int32_t status = build(command.data(), &built);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    command.resize(built);
    return PRNIF_OK;
}

// The customized-value write of setting 10 with `selection` (9 bytes).
int32_t BuildInterfaceSelectionCommand(uint16_t selection, ByteList& command);
// The baud-rate set command; PRNIF_ERR_BAD_REQUEST for a rate of 0 or below.
int32_t BuildBaudRateSetCommand(int32_t rate, ByteList& command);
// The USB class set command (8 bytes).
int32_t BuildUsbClassSetCommand(uint8_t usbClass, ByteList& command);
// A serial item set command: the table command `id` (1D 28 45 03 00 0B n) and the
// value byte behind it. A value of 0 cannot be written (PRNIF_ERR_BAD_REQUEST).
int32_t BuildSerialItemCommand(CKVCommunicationIFSetting& builder, int32_t id, uint8_t value, ByteList& command);
// A Bluetooth text set command for the text set ID `id`: the text is `field` up
// to its first NUL and at most `fieldSize` bytes. An empty text gives
// PRNIF_ERR_BAD_REQUEST.
int32_t BuildBluetoothTextSetCommand(int32_t id, const uint8_t* field, uint32_t fieldSize, ByteList& command);
