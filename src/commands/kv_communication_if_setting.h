// Builder of the interface-setting commands: serial line, USB class, Bluetooth
// items, with the builders of the three commands whose value has a variable form.
#pragma once

#include <cstdint>

#include "commands/vanto_cmd_base.h"

// Command IDs of CKVCommunicationIFSetting that the library uses by name.
enum IFSettingCommand : int32_t {
    kIFReadBaudRate = 90,
    kIFBaudRateBase = 91, // base length of BuildBaudRateCommand
    kIFReadUsbClass = 92,
    kIFUsbClassBase = 93, // length of BuildUsbClassCommand
    kIFReadSerialItem2 = 94,
    kIFReadSerialItem3 = 95,
    kIFReadSerialItem4 = 96,
    kIFSetSerialItem2 = 97, // the caller appends the value byte
    kIFSetSerialItem3 = 98,
    kIFSetSerialItem4 = 99,
    kIFReadBtItem0 = 350,
    kIFReadBtItem1 = 351,
    kIFSetBtItem1 = 352, // base length of BuildBluetoothTextCommand
    kIFReadBtItemA = 353,
    kIFSetBtItemA = 354,
    kIFReadBtItemB = 355,
    kIFSetBtItemB = 356,
    kIFReadBtItemI = 357,
    kIFSetBtItemI = 358,
    kIFReadBtItemQ = 359,
    kIFReadBtItemR = 360,
    kIFReadBtItemS = 361,
    kIFReadBtItemT = 362,
    kIFReadBtItemU = 363,
    kIFReadBtItemV = 364,
    kIFReadBtItemW = 365,
    kIFReadBtItemX = 366,
};

class CKVCommunicationIFSetting : public CVANTOCmdBase {
public:
    // Fixed commands of the table. IDs 97 to 99 (serial items 2 to 4) need a
    // capacity of 8 but write 7 bytes and set the count to 7: the caller appends
    // the value byte. IDs 91, 93, 352, 354, 356, 358 have a length but no bytes
    // (kBuilderNotSupported). kBuilderOk, kBuilderBadArgument,
    // kBuilderBufferTooSmall or kBuilderNotSupported.
    int32_t BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) override;
    // Table length of `id`, 0 when the class does not support it.
    static uint32_t GetCommandLength(int32_t id);
    // Length of the baud-rate set command: 7 plus the number of decimal digits
    // of `rate`; 0 for a rate of 0 or below.
    static uint32_t GetBaudRateCommandLength(int32_t rate);
    // Writes 1D 28 45 pL pH 0B 01 and the rate as ASCII decimal digits.
    // kBuilderBadArgument for a null pointer or a rate of 0 or below,
    // kBuilderBufferTooSmall when the capacity is too small. Nothing is written
    // on failure.
    static int32_t BuildBaudRateCommand(uint8_t* out, uint32_t* inOutLength, int32_t rate);
    // Writes 1D 28 45 03 00 0F 01 ('0' + low 8 bits of usbClass), 8 bytes.
    // kBuilderBadArgument for a null pointer, kBuilderBufferTooSmall when the
    // capacity is below 8.
    static int32_t BuildUsbClassCommand(uint8_t* out, uint32_t* inOutLength, uint32_t usbClass);
    // Writes 1D 28 45 pL pH 0D code text for ID 352 ('1'), 354 ('A'), 356 ('B')
    // or 358 ('I'); the text is NUL-terminated and sent without its NUL.
    // kBuilderBadArgument for a null pointer or an empty text,
    // kBuilderBufferTooSmall when the capacity is too small, kBuilderNotSupported
    // for another ID. An ID that has a table length but is none of the
    // four is refused after the header bytes are written.
    static int32_t BuildBluetoothTextCommand(int32_t id, uint8_t* out, uint32_t* inOutLength, const char* text);
};
