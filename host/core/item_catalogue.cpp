// The item rows. A new item of a settings record is its library row and one
// row here; the surfaces, the settings file schema and the simulated
// printer's state keys follow.
#include "core/item_catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace prnif::core {
namespace {

#define IF_FIELD(field) offsetof(CommunicationIFSettings, field), sizeof(CommunicationIFSettings::field)
#define SEC_FIELD(field) offsetof(BluetoothSecuritySettings, field), sizeof(BluetoothSecuritySettings::field)

using G = ItemGroup;
using F = FileSection;
using K = ValueKind;
using S = ShowForm;
using W = WriteVia;
constexpr Record kIf = Record::Interface;
constexpr Record kSec = Record::Security;

// name, label, meaning, group, section, file key, record, bit, code, field, kind, show, low, high, rule,
// secret, write, write order, cuts link, separated text, zero is none, standard rates
constexpr ItemRow kRows[] = {
    {"interface-selection",
     "Interface selection",
     "interface selection (customized setting 10)",
     G::Interface,
     F::Items,
     "interface-selection",
     kIf,
     PRNIF_SEL_CUSTOM_VALUE_10,
     0,
     IF_FIELD(customValue10),
     K::Number,
     S::Decimal,
     0,
     65535,
     "a whole number from 0 to 65535",
     false,
     W::InterfaceSelection,
     130,
     true,
     false,
     false,
     false},
    // The printer takes the class as one digit ('0' + class).
    {"usb-class",
     "USB class",
     "USB class",
     G::Interface,
     F::Items,
     "usb-class",
     kIf,
     PRNIF_SEL_USB_CLASS,
     0,
     IF_FIELD(usbClass),
     K::Number,
     S::Decimal,
     0,
     9,
     "a whole number from 0 to 9",
     false,
     W::UsbClass,
     110,
     true,
     false,
     false,
     false},
    // interfaceInfo1 and interfaceInfo2 together, from one answer.
    {"interface-info",
     "Interface information",
     "interface information (two values)",
     G::Interface,
     F::ReadOnly,
     "interface-info",
     kIf,
     PRNIF_SEL_INTERFACE_INFO,
     0,
     offsetof(CommunicationIFSettings, interfaceInfo1),
     2 * sizeof(uint16_t),
     K::Pair,
     S::HexPair,
     0,
     65535,
     "two whole numbers from 0 to 65535, read only",
     false,
     W::None,
     0,
     false,
     false,
     false,
     false},
    {"bt-item-i",
     "Bluetooth item I",
     "Bluetooth item I",
     G::Bluetooth,
     F::Items,
     "bt-item-i",
     kIf,
     PRNIF_SEL_BT_ITEM_I,
     'I',
     IF_FIELD(btItemI),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     false,
     W::Bluetooth,
     50,
     false,
     false,
     true,
     false},
    {"baud-rate",
     "Serial baud rate",
     "serial baud rate (bit/s)",
     G::Serial,
     F::Items,
     "baud-rate",
     kIf,
     PRNIF_SEL_BAUD_RATE,
     0,
     IF_FIELD(baudRate),
     K::Number,
     S::Decimal,
     1,
     INT32_MAX,
     "a whole number from 1 to 2147483647",
     false,
     W::Serial,
     120,
     true,
     false,
     false,
     true},
    // The printer cannot be sent a value byte of 0.
    {"serial-item-2",
     "Serial item 2",
     "serial item 2",
     G::Serial,
     F::Items,
     "serial-item-2",
     kIf,
     PRNIF_SEL_SERIAL_ITEM_2,
     0,
     IF_FIELD(serialItem2),
     K::Number,
     S::HexByte,
     1,
     255,
     "a whole number from 1 to 255",
     false,
     W::Serial,
     10,
     false,
     false,
     false,
     false},
    {"serial-item-3",
     "Serial item 3",
     "serial item 3",
     G::Serial,
     F::Items,
     "serial-item-3",
     kIf,
     PRNIF_SEL_SERIAL_ITEM_3,
     0,
     IF_FIELD(serialItem3),
     K::Number,
     S::HexByte,
     1,
     255,
     "a whole number from 1 to 255",
     false,
     W::Serial,
     20,
     false,
     false,
     false,
     false},
    {"serial-item-4",
     "Serial item 4",
     "serial item 4",
     G::Serial,
     F::Items,
     "serial-item-4",
     kIf,
     PRNIF_SEL_SERIAL_ITEM_4,
     0,
     IF_FIELD(serialItem4),
     K::Number,
     S::HexByte,
     1,
     255,
     "a whole number from 1 to 255",
     false,
     W::Serial,
     30,
     false,
     false,
     false,
     false},
    {"bt-item-0",
     "Bluetooth item 0",
     "Bluetooth item 0 (read only)",
     G::Bluetooth,
     F::ReadOnly,
     "bt-item-0",
     kIf,
     PRNIF_SEL_BT_ITEM_0,
     '0',
     IF_FIELD(btItem0),
     K::Text,
     S::Text,
     0,
     PRNIF_BT_TEXT_SIZE,
     "a text, read only",
     false,
     W::None,
     0,
     false,
     false,
     false,
     false},
    {"bt-item-1",
     "Bluetooth item 1 (name)",
     "Bluetooth item 1",
     G::Bluetooth,
     F::Items,
     "bt-item-1",
     kIf,
     PRNIF_SEL_BT_ITEM_1,
     '1',
     IF_FIELD(btItem1),
     K::Text,
     S::Text,
     1,
     PRNIF_BT_TEXT_SIZE,
     "a text of at most 80 bytes",
     false,
     W::Bluetooth,
     60,
     false,
     false,
     false,
     false},
    // Item A is read back in parts of at most 79 characters in all; items 1
    // and B may fill their whole 80-byte field.
    {"bt-item-a",
     "Bluetooth item A",
     "Bluetooth item A",
     G::Bluetooth,
     F::Items,
     "bt-item-a",
     kIf,
     PRNIF_SEL_BT_ITEM_A,
     'A',
     IF_FIELD(btItemA),
     K::Text,
     S::Text,
     1,
     PRNIF_BT_TEXT_SIZE - 1,
     "a text of at most 79 bytes",
     false,
     W::Bluetooth,
     70,
     false,
     false,
     false,
     false},
    {"bt-item-b",
     "Bluetooth item B",
     "Bluetooth item B (',' is its 0x1F separator, '\\,' a comma, '\\\\' a backslash)",
     G::Bluetooth,
     F::Items,
     "bt-item-b",
     kIf,
     PRNIF_SEL_BT_ITEM_B,
     'B',
     IF_FIELD(btItemB),
     K::Text,
     S::Text,
     1,
     PRNIF_BT_TEXT_SIZE,
     "a text of at most 80 bytes",
     false,
     W::Bluetooth,
     80,
     false,
     true,
     false,
     false},
    // The security record: Q is read only and carries no guaranteed NUL.
    {"bt-security-q",
     "Bluetooth security item Q",
     "Bluetooth security item Q (read only)",
     G::Security,
     F::ReadOnly,
     "bt-security-q",
     kSec,
     0,
     'Q',
     SEC_FIELD(btItemQ),
     K::Text,
     S::Text,
     0,
     16,
     "a text of at most 16 bytes, read only",
     true,
     W::None,
     0,
     false,
     false,
     false,
     false},
    {"bt-security-r",
     "Bluetooth security item R",
     "Bluetooth security item R",
     G::Security,
     F::BluetoothSecurity,
     "R",
     kSec,
     0,
     'R',
     SEC_FIELD(btItemR),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     true,
     W::Security,
     90,
     false,
     false,
     false,
     false},
    {"bt-security-s",
     "Bluetooth security item S",
     "Bluetooth security item S",
     G::Security,
     F::BluetoothSecurity,
     "S",
     kSec,
     0,
     'S',
     SEC_FIELD(btItemS),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     true,
     W::Security,
     91,
     false,
     false,
     false,
     false},
    {"bt-security-t",
     "Bluetooth security item T",
     "Bluetooth security item T",
     G::Security,
     F::BluetoothSecurity,
     "T",
     kSec,
     0,
     'T',
     SEC_FIELD(btItemT),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     true,
     W::Security,
     92,
     false,
     false,
     false,
     false},
    {"bt-security-u",
     "Bluetooth security item U",
     "Bluetooth security item U",
     G::Security,
     F::BluetoothSecurity,
     "U",
     kSec,
     0,
     'U',
     SEC_FIELD(btItemU),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     true,
     W::Security,
     93,
     false,
     false,
     false,
     false},
    {"bt-security-v",
     "Bluetooth security item V",
     "Bluetooth security item V",
     G::Security,
     F::BluetoothSecurity,
     "V",
     kSec,
     0,
     'V',
     SEC_FIELD(btItemV),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     true,
     W::Security,
     94,
     false,
     false,
     false,
     false},
    {"bt-security-w",
     "Bluetooth security item W",
     "Bluetooth security item W",
     G::Security,
     F::BluetoothSecurity,
     "W",
     kSec,
     0,
     'W',
     SEC_FIELD(btItemW),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     true,
     W::Security,
     95,
     false,
     false,
     false,
     false},
    {"bt-security-x",
     "Bluetooth security item X",
     "Bluetooth security item X",
     G::Security,
     F::BluetoothSecurity,
     "X",
     kSec,
     0,
     'X',
     SEC_FIELD(btItemX),
     K::Byte,
     S::Character,
     0,
     255,
     "one character or a byte written 0xNN",
     true,
     W::Security,
     96,
     false,
     false,
     false,
     false},
};

#undef IF_FIELD
#undef SEC_FIELD

constexpr int32_t kStandardRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Each row's field fits its record and has the size its kind reads and writes.
constexpr bool FieldsFit() {
    for (const ItemRow& row : kRows) {
        const size_t record =
            row.record == Record::Interface ? sizeof(CommunicationIFSettings) : sizeof(BluetoothSecuritySettings);
        const bool sized = row.kind == ValueKind::Number ? (row.size == 1 || row.size == 2 || row.size == 4)
                           : row.kind == ValueKind::Byte ? row.size == 1
                           : row.kind == ValueKind::Pair ? row.size == 4
                                                         : row.size >= row.high;
        if (!sized || row.offset + row.size > record) {
            return false;
        }
    }
    return true;
}
static_assert(FieldsFit(), "every field lies inside its record and fits its kind");

// The interface rows carry the library's bits, in bit order, each once.
constexpr bool InterfaceBitsInOrder() {
    uint32_t previous = 0;
    uint32_t all = 0;
    for (const ItemRow& row : kRows) {
        if (row.record != Record::Interface) {
            continue;
        }
        if (row.selectBit == 0 || (row.selectBit & (row.selectBit - 1)) != 0 || row.selectBit <= previous) {
            return false;
        }
        previous = row.selectBit;
        all |= row.selectBit;
    }
    return all == PRNIF_SEL_ALL;
}
static_assert(InterfaceBitsInOrder(), "one interface row per selectMask bit, in bit order");

// Writable rows have a write order of their own, read-only ones none.
constexpr bool WriteOrdersDistinct() {
    for (const ItemRow& a : kRows) {
        if ((a.write == WriteVia::None) != (a.writeOrder == 0)) {
            return false;
        }
        for (const ItemRow& b : kRows) {
            if (&a != &b && a.writeOrder != 0 && a.writeOrder == b.writeOrder) {
                return false;
            }
        }
    }
    return true;
}
static_assert(WriteOrdersDistinct());

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

std::span<const ItemRow> Catalogue() {
    return kRows;
}

std::vector<const ItemRow*> RecordItems(Record record) {
    std::vector<const ItemRow*> rows;
    for (const ItemRow& row : kRows) {
        if (row.record == record) {
            rows.push_back(&row);
        }
    }
    return rows;
}

const ItemRow* FindItem(std::string_view name) {
    const std::string wanted = Lower(name);
    for (const ItemRow& row : kRows) {
        if (wanted == row.name) {
            return &row;
        }
    }
    return nullptr;
}

const ItemRow* FindFileItem(FileSection section, std::string_view key) {
    for (const ItemRow& row : kRows) {
        if (row.section == section && key == row.fileKey) {
            return &row;
        }
    }
    return nullptr;
}

std::vector<const ItemRow*> WriteOrder() {
    std::vector<const ItemRow*> rows;
    for (const ItemRow& row : kRows) {
        if (!row.ReadOnly()) {
            rows.push_back(&row);
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const ItemRow* a, const ItemRow* b) { return a->writeOrder < b->writeOrder; });
    return rows;
}

const char* SectionKey(FileSection section) {
    switch (section) {
    case FileSection::Items:
        return "items";
    case FileSection::BluetoothSecurity:
        return "bluetoothSecurity";
    case FileSection::ReadOnly:
        return "readOnly";
    }
    return "items";
}

const char* GroupId(ItemGroup group) {
    switch (group) {
    case ItemGroup::Interface:
        return "interface";
    case ItemGroup::Serial:
        return "serial";
    case ItemGroup::Bluetooth:
        return "bluetooth";
    case ItemGroup::Security:
        return "security";
    }
    return "interface";
}

const char* GroupTitle(ItemGroup group) {
    switch (group) {
    case ItemGroup::Interface:
        return "Interface and USB";
    case ItemGroup::Serial:
        return "Serial line";
    case ItemGroup::Bluetooth:
        return "Bluetooth";
    case ItemGroup::Security:
        return "Bluetooth security";
    }
    return "";
}

const char* KindName(ValueKind kind) {
    switch (kind) {
    case ValueKind::Number:
        return "number";
    case ValueKind::Byte:
        return "byte";
    case ValueKind::Text:
        return "text";
    case ValueKind::Pair:
        return "pair";
    }
    return "text";
}

std::span<const int32_t> StandardBaudRates() {
    return kStandardRates;
}

std::string StandardBaudRatesText() {
    std::string text;
    for (const int32_t rate : kStandardRates) {
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    }
    return text;
}

bool IsStandardBaudRate(int64_t value) {
    return std::find(std::begin(kStandardRates), std::end(kStandardRates), value) != std::end(kStandardRates);
}

std::string ItemNames(Record record, bool writableOnly) {
    std::string names;
    for (const ItemRow* row : RecordItems(record)) {
        if (!writableOnly || !row->ReadOnly()) {
            names += std::string(names.empty() ? "" : ", ") + row->name;
        }
    }
    return names;
}

} // namespace prnif::core
