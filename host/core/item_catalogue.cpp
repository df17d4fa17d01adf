// The item rows. A new item of a settings record is its library row and one
// row here; the surfaces, the settings file schema and the simulated
// printer's state keys follow.
#include "core/item_catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace prnif::core {
namespace {

// The offset and size of a field, for a row below.
#define IF_FIELD(field)                                                                                                \
    .offset = offsetof(CommunicationIFSettings, field), .size = sizeof(CommunicationIFSettings::field)
// The same for the security record. A row that uses it must also set .record, or FieldsFit
// measures its offset against the interface record.
#define SEC_FIELD(field)                                                                                               \
    .offset = offsetof(BluetoothSecuritySettings, field), .size = sizeof(BluetoothSecuritySettings::field)

// These texts describe a range, while the limits themselves are `low` and `high` in the rows: a
// change to one needs the same change to the other.
constexpr const char* kSerialByteRule = "a whole number from 1 to 255";
constexpr const char* kByteRule = "one character or a byte written 0xNN";

// A serial item's value byte; the printer cannot be sent a value byte of 0.
constexpr ItemRow SerialByte(const char* name, const char* label, const char* meaning, uint32_t bit, uint16_t offset,
                             int order) {
    // `name` serves as the settings file key too, and the `low` of 1 states the ban on 0 as a
    // range. Kind and record stay at their defaults.
    return {.name = name,
            .label = label,
            .meaning = meaning,
            .group = ItemGroup::Serial,
            .fileKey = name,
            .selectBit = bit,
            .offset = offset,
            .size = 1,
            .show = ShowForm::HexByte,
            .low = 1,
            .high = 255,
            .rule = kSerialByteRule,
            .write = WriteVia::Serial,
            .writeOrder = order};
}

// A Bluetooth security item R to X: a secret byte, written with the others.
constexpr ItemRow SecurityByte(const char* name, const char* label, const char* key, uint8_t code, uint16_t offset,
                               int order) {
    // The file key is the bare letter, so a lookup by key needs the section as well. No selectBit
    // is set: InterfaceBitsInOrder passes over rows of this record. The orders given below, 90 to
    // 96, have no other item between them, which lets the write path take these rows as one group.
    return {.name = name,
            .label = label,
            .meaning = label,
            .group = ItemGroup::Security,
            .section = FileSection::BluetoothSecurity,
            .fileKey = key,
            .record = Record::Security,
            .code = code,
            .offset = offset,
            .size = 1,
            .kind = ValueKind::Byte,
            .show = ShowForm::Character,
            .high = 255,
            .rule = kByteRule,
            .secret = true,
            .write = WriteVia::Security,
            .writeOrder = order};
}

// clang-format off
constexpr ItemRow kRows[] = {
    {.name = "interface-selection", .label = "Interface selection",
     .meaning = "interface selection (customized setting 10)", .fileKey = "interface-selection",
     .selectBit = PRNIF_SEL_CUSTOM_VALUE_10, IF_FIELD(customValue10), .high = 65535,
     .rule = "a whole number from 0 to 65535", .write = WriteVia::InterfaceSelection, .writeOrder = 130,
     .cutsLink = true,
     .afterChange = "the printer may answer on another interface than the one the host reaches it through: "
                    "connect to it through the selected interface"},
    // The printer takes the class as one digit ('0' + class).
    {.name = "usb-class", .label = "USB class", .meaning = "USB class", .fileKey = "usb-class",
     .selectBit = PRNIF_SEL_USB_CLASS, IF_FIELD(usbClass), .high = 9, .rule = "a whole number from 0 to 9",
     .write = WriteVia::UsbClass, .writeOrder = 110, .cutsLink = true,
     .afterChange = "its USB port presents class {value}: a host on USB loses it and must open it again under the "
                    "name that class gives it"},
    // interfaceInfo1 and interfaceInfo2 together, from one answer.
    {.name = "interface-info", .label = "Interface information", .meaning = "interface information (two values)",
     .section = FileSection::ReadOnly, .fileKey = "interface-info", .selectBit = PRNIF_SEL_INTERFACE_INFO,
     .offset = offsetof(CommunicationIFSettings, interfaceInfo1), .size = 2 * sizeof(uint16_t),
     .kind = ValueKind::Pair, .show = ShowForm::HexPair, .high = 65535,
     .rule = "two whole numbers from 0 to 65535, read only"},
    {.name = "bt-item-i", .label = "Bluetooth item I", .meaning = "Bluetooth item I", .group = ItemGroup::Bluetooth,
     .fileKey = "bt-item-i", .selectBit = PRNIF_SEL_BT_ITEM_I, .code = 'I', IF_FIELD(btItemI),
     .kind = ValueKind::Byte, .show = ShowForm::Character, .high = 255, .rule = kByteRule,
     .write = WriteVia::Bluetooth, .writeOrder = 50, .zeroIsNone = true},
    {.name = "baud-rate", .label = "Serial baud rate", .meaning = "serial baud rate (bit/s)",
     .group = ItemGroup::Serial, .fileKey = "baud-rate", .selectBit = PRNIF_SEL_BAUD_RATE, IF_FIELD(baudRate),
     .low = 1, .high = INT32_MAX, .rule = "a whole number from 1 to 2147483647", .write = WriteVia::Serial,
     .writeOrder = 120, .cutsLink = true, .standardRates = true,
     .afterChange = "its serial port talks at {value} baud: a host on that port must connect again at ?baud={value}"},
    SerialByte("serial-item-2", "Serial item 2", "serial item 2", PRNIF_SEL_SERIAL_ITEM_2, offsetof(CommunicationIFSettings, serialItem2), 10),
    SerialByte("serial-item-3", "Serial item 3", "serial item 3", PRNIF_SEL_SERIAL_ITEM_3, offsetof(CommunicationIFSettings, serialItem3), 20),
    SerialByte("serial-item-4", "Serial item 4", "serial item 4", PRNIF_SEL_SERIAL_ITEM_4, offsetof(CommunicationIFSettings, serialItem4), 30),
    {.name = "bt-item-0", .label = "Bluetooth item 0", .meaning = "Bluetooth item 0 (read only)",
     .group = ItemGroup::Bluetooth, .section = FileSection::ReadOnly, .fileKey = "bt-item-0",
     .selectBit = PRNIF_SEL_BT_ITEM_0, .code = '0', IF_FIELD(btItem0), .kind = ValueKind::Text, .show = ShowForm::Text,
     .high = PRNIF_BT_TEXT_SIZE, .rule = "a text, read only"},
    {.name = "bt-item-1", .label = "Bluetooth item 1 (name)", .meaning = "Bluetooth item 1",
     .group = ItemGroup::Bluetooth, .fileKey = "bt-item-1", .selectBit = PRNIF_SEL_BT_ITEM_1, .code = '1',
     IF_FIELD(btItem1), .kind = ValueKind::Text, .show = ShowForm::Text, .low = 1, .high = PRNIF_BT_TEXT_SIZE,
     .rule = "a text of at most 80 bytes", .write = WriteVia::Bluetooth, .writeOrder = 60, .printerName = true},
    // Item A is read back in parts of at most 79 characters in all; items 1
    // and B may fill their whole 80-byte field.
    {.name = "bt-item-a", .label = "Bluetooth item A", .meaning = "Bluetooth item A", .group = ItemGroup::Bluetooth,
     .fileKey = "bt-item-a", .selectBit = PRNIF_SEL_BT_ITEM_A, .code = 'A', IF_FIELD(btItemA),
     .kind = ValueKind::Text, .show = ShowForm::Text, .low = 1, .high = PRNIF_BT_TEXT_SIZE - 1,
     .rule = "a text of at most 79 bytes", .write = WriteVia::Bluetooth, .writeOrder = 70},
    {.name = "bt-item-b", .label = "Bluetooth item B",
     .meaning = "Bluetooth item B (',' is its 0x1F separator, '\\,' a comma, '\\\\' a backslash)",
     .group = ItemGroup::Bluetooth, .fileKey = "bt-item-b", .selectBit = PRNIF_SEL_BT_ITEM_B, .code = 'B',
     IF_FIELD(btItemB), .kind = ValueKind::Text, .show = ShowForm::Text, .low = 1, .high = PRNIF_BT_TEXT_SIZE,
     .rule = "a text of at most 80 bytes", .write = WriteVia::Bluetooth, .writeOrder = 80, .separatedText = true},
    // The security record: Q is read only and carries no guaranteed NUL.
    {.name = "bt-security-q", .label = "Bluetooth security item Q", .meaning = "Bluetooth security item Q (read only)",
     .group = ItemGroup::Security, .section = FileSection::ReadOnly, .fileKey = "bt-security-q",
     .record = Record::Security, .code = 'Q', SEC_FIELD(btItemQ), .kind = ValueKind::Text, .show = ShowForm::Text,
     .high = 16, .rule = "a text of at most 16 bytes, read only", .secret = true},
    SecurityByte("bt-security-r", "Bluetooth security item R", "R", 'R', offsetof(BluetoothSecuritySettings, btItemR), 90),
    SecurityByte("bt-security-s", "Bluetooth security item S", "S", 'S', offsetof(BluetoothSecuritySettings, btItemS), 91),
    SecurityByte("bt-security-t", "Bluetooth security item T", "T", 'T', offsetof(BluetoothSecuritySettings, btItemT), 92),
    SecurityByte("bt-security-u", "Bluetooth security item U", "U", 'U', offsetof(BluetoothSecuritySettings, btItemU), 93),
    SecurityByte("bt-security-v", "Bluetooth security item V", "V", 'V', offsetof(BluetoothSecuritySettings, btItemV), 94),
    SecurityByte("bt-security-w", "Bluetooth security item W", "W", 'W', offsetof(BluetoothSecuritySettings, btItemW), 95),
    SecurityByte("bt-security-x", "Bluetooth security item X", "X", 'X', offsetof(BluetoothSecuritySettings, btItemX), 96),
};
// clang-format on

#undef IF_FIELD
#undef SEC_FIELD

// Listed in the order StandardBaudRatesText shows them. They do not bound the baud-rate row, whose
// range is 1 to 2147483647; that row carries the standardRates flag instead.
constexpr int32_t kStandardRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Each row's field fits its record and has the size its kind reads and writes.
constexpr bool FieldsFit() {
    // Evaluated at compile time by the static_assert below, so a row whose offset, size and kind
    // do not go together stops the build instead of reaching past its record at run time.
    for (const ItemRow& row : kRows) {
        const size_t record =
            row.record == Record::Interface ? sizeof(CommunicationIFSettings) : sizeof(BluetoothSecuritySettings);
        // A pair is two 16-bit values side by side, hence 4 bytes. A text needs a field at least
        // as long as its `high`: a limit of 79 fits a field of 80 bytes, a limit of 81 would not.
        const bool sized = row.kind == ValueKind::Number ? (row.size == 1 || row.size == 2 || row.size == 4)
                           : row.kind == ValueKind::Byte ? row.size == 1
                           : row.kind == ValueKind::Pair ? row.size == 4
                                                         : row.size >= row.high;
        // A field may end exactly where the record ends: in a record of 100 bytes, offset 96 with
        // size 4 fits and offset 97 does not.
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
        // The value must be non-zero, a single bit, and higher than the one before. x & (x - 1)
        // clears the lowest set bit: 8 & 7 is 0, so 8 passes, while 12 & 11 is 8, so 12 is
        // refused. The strict rise also rules out the same bit twice.
        if (row.selectBit == 0 || (row.selectBit & (row.selectBit - 1)) != 0 || row.selectBit <= previous) {
            return false;
        }
        previous = row.selectBit;
        all |= row.selectBit;
    }
    // Fails for a bit of PRNIF_SEL_ALL that has no row and for a row whose bit lies outside it, so
    // a bit added to that mask needs its row before this builds.
    return all == PRNIF_SEL_ALL;
}
static_assert(InterfaceBitsInOrder(), "one interface row per selectMask bit, in bit order");

// Writable rows have a write order of their own, read-only ones none.
constexpr bool WriteOrdersDistinct() {
    for (const ItemRow& a : kRows) {
        // Both sides must agree: a row with WriteVia::None and order 50 gives true != false and is
        // refused, as is a writable row that was given no order.
        if ((a.write == WriteVia::None) != (a.writeOrder == 0)) {
            return false;
        }
        // Comparing addresses keeps a row from clashing with itself. Order 0 is left out, since
        // the read-only rows share it.
        for (const ItemRow& b : kRows) {
            if (&a != &b && a.writeOrder != 0 && a.writeOrder == b.writeOrder) {
                return false;
            }
        }
    }
    return true;
}
// WriteOrder depends on this: std::sort may leave equal elements in either order, so two rows with
// the same number would have no fixed sequence.
static_assert(WriteOrdersDistinct());

std::string Lower(std::string_view text) {
    std::string lower(text);
    // std::tolower needs a value that fits unsigned char; where char is signed, a byte above 0x7F
    // would arrive negative, hence the parameter type.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

// Gives the rows in table order, which is not the write order. The table is static, so the span
// and the row pointers returned by the functions below stay valid for the life of the program.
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

// Ignores case by lowering just the name asked for, so a row's own name must be in lower case to
// be found: "Baud-Rate" becomes "baud-rate" and matches. An unknown or empty name gives nullptr.
const ItemRow* FindItem(std::string_view name) {
    const std::string wanted = Lower(name);
    for (const ItemRow& row : kRows) {
        if (wanted == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Unlike FindItem this minds the case, and the section counts: "R" is found in BluetoothSecurity,
// but "r" there or "R" in Items gives nullptr.
const ItemRow* FindFileItem(FileSection section, std::string_view key) {
    for (const ItemRow& row : kRows) {
        if (row.section == section && key == row.fileKey) {
            return &row;
        }
    }
    return nullptr;
}

// Runs from serial-item-2 at 10 to interface-selection at 130. The rows marked cutsLink have the
// highest numbers, 110, 120 and 130, so the other items go out before the link can drop, and the
// security rows stay together. The number of a new row must keep both.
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

// The return after the switch covers a value outside the enum. Having no default case lets
// compilers warn when a new section gets no key here.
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

// A value outside the enum gives an empty title here, where GroupId falls back to "interface".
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
        // The separator goes in front of each rate but the first, so the text begins "1200, 2400"
        // and ends with "115200" and no comma.
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    }
    return text;
}

// The table's 32-bit rates are widened for the comparison and `value` is not cut down, so
// 4294976896, which is 2^32 + 9600, does not pass for 9600.
bool IsStandardBaudRate(int64_t value) {
    return std::find(std::begin(kStandardRates), std::end(kStandardRates), value) != std::end(kStandardRates);
}

// Names come in table order. With writableOnly the security record gives bt-security-r to
// bt-security-x and leaves out bt-security-q, which is read only.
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
