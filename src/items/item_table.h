// The settings items as data: one row per item of CommunicationIFSettings (in
// selectMask bit order) and of BluetoothSecuritySettings (in offset order). The
// read walk, the record writes and the item-code checks of the replies all read
// these rows; adding or changing an item is a row here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "commands/kv_communication_if_setting.h"
#include "commands/kv_custum_value.h"
#include "commands/kv_printer_information.h"
#include "items/reply_headers.h"
#include "prnif/prnif.h"

// How an item's query is answered, and so which fixed read operation takes it.
enum class ReadForm : uint8_t {
    kCustomValue, // customized-value request; "7'" number answers searched segment by segment
    kNumber,      // number reply: header, item number, 0x1F, decimal value, NUL
    kByte,        // byte reply: header, item number, 0x1F, one raw value byte, NUL
    kText,        // Bluetooth text reply "7J": item code, text, NUL
    kTextParts,   // Bluetooth text in parts "7z", each acknowledged, the transfer ended with CAN
    kFramedPair,  // '_'-framed reply with two little-endian 16-bit values
};

// How an item is written, and so which record write sends it.
enum class WriteForm : uint8_t {
    kNone,          // never written from its record
    kBaudRate,      // SetIFSerialSettings: the baud-rate set command, the value in decimal digits
    kSerialByte,    // SetIFSerialSettings: the table command `writeId` and the value byte
    kBluetoothText, // SetIFBTSettings: the Bluetooth text set command `writeId`
    kSelection,     // SetIFBTSettings: the customized-value write of setting 10, after the texts
    kSecurityByte,  // SetBluetoothSecurtySettings: the one-byte Bluetooth item write
};

struct ItemRow {
    uint32_t bit;               // selectMask bit; 0 for the security record, which has no mask
    ReadForm readForm;          //
    int32_t queryId;            // the query's command ID in its builder class
    int32_t variantQueryId;     // the query asked when infoVariant is not 0; 0 where there is none
    const uint8_t* replyHeader; // the answer's 2-byte header; null for the framed reply
    uint8_t item;               // item number or item code that the answer must carry, and that a write names
    uint32_t valueLimit;        // the largest value a number answer may carry
    uint16_t offset;            // the field's offset in its record
    uint16_t size;              // bytes the read stores there (the copy length of a text)
    WriteForm writeForm;        //
    int32_t writeId;     // the interface-setting command of the write; 0 where the write has a builder of its own
    bool commaSeparated; // the printer's 0x1F separators reach the host as ','
};

constexpr ItemRow Row(uint32_t bit, ReadForm form, int32_t queryId, const uint8_t* header, uint8_t item,
                      uint32_t valueLimit, size_t offset, size_t size, WriteForm writeForm = WriteForm::kNone,
                      int32_t writeId = 0) {
    return {bit,
            form,
            queryId,
            0,
            header,
            item,
            valueLimit,
            static_cast<uint16_t>(offset),
            static_cast<uint16_t>(size),
            writeForm,
            writeId,
            false};
}

// A Bluetooth text item: the answer's text is copied up to `size` bytes.
constexpr ItemRow TextRow(uint32_t bit, int32_t queryId, uint8_t code, size_t offset, size_t size,
                          WriteForm writeForm = WriteForm::kNone, int32_t writeId = 0) {
    return Row(bit, ReadForm::kText, queryId, kBluetoothItemReplyHeader, code, 0, offset, size, writeForm, writeId);
}

constexpr ItemRow CommaSeparated(ItemRow row) {
    row.commaSeparated = true;
    return row;
}

constexpr ItemRow WithVariant(ItemRow row, int32_t variantQueryId) {
    row.variantQueryId = variantQueryId;
    return row;
}

#define PRNIF_FIELD(name) offsetof(CommunicationIFSettings, name), sizeof(CommunicationIFSettings::name)
#define PRNIF_SECURITY_FIELD(name) offsetof(BluetoothSecuritySettings, name), sizeof(BluetoothSecuritySettings::name)

// The items of CommunicationIFSettings in increasing bit order, which is the
// order in which they are read and written.
inline constexpr ItemRow kRecordItems[] = {
    Row(PRNIF_SEL_CUSTOM_VALUE_10, ReadForm::kCustomValue, kCustValueReadSelection, kCustomValueReplyHeader,
        kInterfaceSelectionSetting, UINT16_MAX, PRNIF_FIELD(customValue10), WriteForm::kSelection),
    // Only the low 8 bits of the printer's 16-bit answer fit the field.
    Row(PRNIF_SEL_USB_CLASS, ReadForm::kNumber, kIFReadUsbClass, kUsbClassReplyHeader, 1, UINT16_MAX,
        PRNIF_FIELD(usbClass)),
    // interfaceInfo1 and interfaceInfo2 together, from one answer.
    WithVariant(Row(PRNIF_SEL_INTERFACE_INFO, ReadForm::kFramedPair, kPrinterInfoInterfaceInfo, nullptr, 0, 0,
                    offsetof(CommunicationIFSettings, interfaceInfo1), 2 * sizeof(uint16_t)),
                kPrinterInfoInterfaceInfoVariant),
    // One byte: the first character of the item's text.
    TextRow(PRNIF_SEL_BT_ITEM_I, kIFReadBtItemI, 'I', PRNIF_FIELD(btItemI), WriteForm::kBluetoothText, kIFSetBtItemI),
    Row(PRNIF_SEL_BAUD_RATE, ReadForm::kNumber, kIFReadBaudRate, kSerialReplyHeader, 1, UINT32_MAX,
        PRNIF_FIELD(baudRate), WriteForm::kBaudRate),
    Row(PRNIF_SEL_SERIAL_ITEM_2, ReadForm::kByte, kIFReadSerialItem2, kSerialReplyHeader, 2, UINT8_MAX,
        PRNIF_FIELD(serialItem2), WriteForm::kSerialByte, kIFSetSerialItem2),
    Row(PRNIF_SEL_SERIAL_ITEM_3, ReadForm::kByte, kIFReadSerialItem3, kSerialReplyHeader, 3, UINT8_MAX,
        PRNIF_FIELD(serialItem3), WriteForm::kSerialByte, kIFSetSerialItem3),
    Row(PRNIF_SEL_SERIAL_ITEM_4, ReadForm::kByte, kIFReadSerialItem4, kSerialReplyHeader, 4, UINT8_MAX,
        PRNIF_FIELD(serialItem4), WriteForm::kSerialByte, kIFSetSerialItem4),
    TextRow(PRNIF_SEL_BT_ITEM_0, kIFReadBtItem0, '0', PRNIF_FIELD(btItem0)),
    TextRow(PRNIF_SEL_BT_ITEM_1, kIFReadBtItem1, '1', PRNIF_FIELD(btItem1), WriteForm::kBluetoothText, kIFSetBtItem1),
    // At most 79 characters and a NUL, collected from up to ten parts.
    Row(PRNIF_SEL_BT_ITEM_A, ReadForm::kTextParts, kIFReadBtItemA, kBluetoothPartReplyHeader, 'A', 0,
        PRNIF_FIELD(btItemA), WriteForm::kBluetoothText, kIFSetBtItemA),
    CommaSeparated(TextRow(PRNIF_SEL_BT_ITEM_B, kIFReadBtItemB, 'B', PRNIF_FIELD(btItemB), WriteForm::kBluetoothText,
                           kIFSetBtItemB)),
};

// The items of BluetoothSecuritySettings in offset order; 'Q' is read only.
inline constexpr ItemRow kSecurityItems[] = {
    TextRow(0, kIFReadBtItemQ, 'Q', PRNIF_SECURITY_FIELD(btItemQ)),
    TextRow(0, kIFReadBtItemR, 'R', PRNIF_SECURITY_FIELD(btItemR), WriteForm::kSecurityByte),
    TextRow(0, kIFReadBtItemS, 'S', PRNIF_SECURITY_FIELD(btItemS), WriteForm::kSecurityByte),
    TextRow(0, kIFReadBtItemT, 'T', PRNIF_SECURITY_FIELD(btItemT), WriteForm::kSecurityByte),
    TextRow(0, kIFReadBtItemU, 'U', PRNIF_SECURITY_FIELD(btItemU), WriteForm::kSecurityByte),
    TextRow(0, kIFReadBtItemV, 'V', PRNIF_SECURITY_FIELD(btItemV), WriteForm::kSecurityByte),
    TextRow(0, kIFReadBtItemW, 'W', PRNIF_SECURITY_FIELD(btItemW), WriteForm::kSecurityByte),
    TextRow(0, kIFReadBtItemX, 'X', PRNIF_SECURITY_FIELD(btItemX), WriteForm::kSecurityByte),
};

#undef PRNIF_FIELD
#undef PRNIF_SECURITY_FIELD

// The record row of selectMask bit `bit`; null for a bit that names no item.
constexpr const ItemRow* FindRecordItem(uint32_t bit) {
    for (const ItemRow& row : kRecordItems) {
        if (row.bit == bit) {
            return &row;
        }
    }
    return nullptr;
}

// The row of either record whose query is `queryId` and whose answer has the
// form `form`; null when there is none.
constexpr const ItemRow* FindItemByQuery(int32_t queryId, ReadForm form) {
    using Table = std::span<const ItemRow>;
    for (const Table table : {Table(kRecordItems), Table(kSecurityItems)}) {
        for (const ItemRow& row : table) {
            if (row.queryId == queryId && row.readForm == form) {
                return &row;
            }
        }
    }
    return nullptr;
}

// True when Bluetooth item `code` is answered in parts ('A').
constexpr bool IsAnsweredInParts(uint8_t code) {
    for (const ItemRow& row : kRecordItems) {
        if (row.readForm == ReadForm::kTextParts && row.item == code) {
            return true;
        }
    }
    return false;
}

// The record row of `bit`, for the operations that serve exactly one item.
constexpr const ItemRow& RecordItem(uint32_t bit) {
    return *FindRecordItem(bit);
}

namespace item_table_checks {
constexpr bool InBitOrderCoveringEveryBit() {
    uint32_t all = 0;
    uint32_t previous = 0;
    for (const ItemRow& row : kRecordItems) {
        if (row.bit == 0 || (row.bit & (row.bit - 1)) != 0 || row.bit <= previous) {
            return false;
        }
        previous = row.bit;
        all |= row.bit;
    }
    return all == PRNIF_SEL_ALL;
}
constexpr bool FieldsInside(std::span<const ItemRow> table, size_t recordSize) {
    for (const ItemRow& row : table) {
        if (row.size == 0 || row.offset + row.size > recordSize) {
            return false;
        }
    }
    return true;
}
} // namespace item_table_checks

static_assert(item_table_checks::InBitOrderCoveringEveryBit(), "one row per selectMask bit, in bit order");
static_assert(item_table_checks::FieldsInside(kRecordItems, sizeof(CommunicationIFSettings)));
static_assert(item_table_checks::FieldsInside(kSecurityItems, sizeof(BluetoothSecuritySettings)));
