// The host's item catalogue: one row per item of the printer's two settings
// records, read by every surface (the tool, settings files and their schema,
// the page, the simulated printer's state keys), none of which names an item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prnif/prnif.h"

namespace prnif::core {

// How the page and the tables group the items.
enum class ItemGroup { Interface, Serial, Bluetooth, Security };

// The section of a settings file an item lives in.
enum class FileSection {
    Items,             // "items": the writable interface items
    BluetoothSecurity, // "bluetoothSecurity": the secret items R to X
    ReadOnly,          // "readOnly": reported, never applied
};

// Which of the library's records holds the item.
enum class Record { Interface, Security };

// What a value is, in memory and in the settings file.
enum class ValueKind {
    Number, // a whole number within [low, high]
    Byte,   // one byte, written as one character or 0xNN
    Text,   // at most `high` bytes, kept exactly
    Pair,   // two 16-bit numbers side by side
};

// How `prnif show` prints a value in its table.
enum class ShowForm {
    Decimal,   // 38400
    HexByte,   // 0x2A
    Character, // 'Z' (0x5A), "(empty)" for none
    Text,      // "quoted", bytes outside printable ASCII as \xNN
    HexPair,   // 0x1234 0x5678
};

// The export that writes the item, and so how a write of it is made.
enum class WriteVia {
    None,               // read only
    Bluetooth,          // SetIFBTSettings, the item's bit in selectMask
    Security,           // SetBluetoothSecurtySettings, the items R to X together
    UsbClass,           // SetIFUSBClassSetting
    Serial,             // SetIFSerialSettings, the item's bit in selectMask
    InterfaceSelection, // SetInterfaceSelectionSetting: its own transaction, which leaves the mode
};

struct ItemRow {
    const char* name = "";    // as typed on the command line and shown in reports
    const char* label = "";   // a plain-language label for the page
    const char* meaning = ""; // what it is, for tables and help
    ItemGroup group = ItemGroup::Interface;
    FileSection section = FileSection::Items;
    const char* fileKey = ""; // the key in its file section
    Record record = Record::Interface;
    uint32_t selectBit = 0; // CommunicationIFSettings selectMask bit; 0 in the security record
    uint8_t code = 0;       // the Bluetooth item code; 0 for the others
    uint16_t offset = 0;    // the field in its record
    uint16_t size = 0;
    ValueKind kind = ValueKind::Number;
    ShowForm show = ShowForm::Decimal;
    int64_t low = 0;       // Number: the smallest value; Text: the fewest bytes a write may carry
    int64_t high = 0;      // Number: the largest value; Text: the most bytes
    const char* rule = ""; // what a valid value is, for messages ("a whole number from 1 to 255")
    bool secret = false;   // masked in every output unless revealed
    WriteVia write = WriteVia::None;
    int writeOrder = 0;    // the writes go in increasing order; link-cutting items come last
    bool cutsLink = false; // a new value may end the connection the host talks over
    // Read as the printer's raw text, so that its 0x1F separators stay apart
    // from commas (the record read shows both as ','); the string form then
    // writes ',' for 0x1F, "\," for a comma and "\\" for a backslash.
    bool separatedText = false;
    bool zeroIsNone = false;    // a Byte whose 0 means the printer holds none (written "" in files)
    bool standardRates = false; // a baud rate: one of StandardBaudRates() unless the write is forced
    bool printerName = false;   // the text a printer is known by (find and the page show it)
    // For a link-cutting item: what becomes of the link once the printer
    // leaves user setting mode with the new value, and what the host must do;
    // "{value}" stands for the new value.
    const char* afterChange = "";

    bool ReadOnly() const { return write == WriteVia::None; }
};

// Every item: the interface items in the order `prnif show` lists them, then
// the Bluetooth security items Q to X.
std::span<const ItemRow> Catalogue();

// The rows of one record, in catalogue order.
std::vector<const ItemRow*> RecordItems(Record record);

// The item of that name (case does not matter), or null.
const ItemRow* FindItem(std::string_view name);
// The item under `key` in `section` of a settings file (matched exactly), or null.
const ItemRow* FindFileItem(FileSection section, std::string_view key);

// The writable items in the order they are written: everything else first,
// then the items that may cut the link (USB class, baud rate, interface
// selection, in that order), so that everything else has arrived before the
// link can change.
std::vector<const ItemRow*> WriteOrder();

// "items", "bluetoothSecurity", "readOnly".
const char* SectionKey(FileSection section);
// "interface", "serial", "bluetooth", "security", and their titles.
const char* GroupId(ItemGroup group);
const char* GroupTitle(ItemGroup group);
// "number", "byte", "text", "pair".
const char* KindName(ValueKind kind);

// The baud rates printers are set to; another rate needs an explicit force,
// since a printer set to it may be out of reach.
std::span<const int32_t> StandardBaudRates();
// The same as text: "1200, 2400, ..., 115200".
std::string StandardBaudRatesText();
// True when `value` is one of StandardBaudRates().
bool IsStandardBaudRate(int64_t value);

// Every item name of `record`, comma-separated, for help texts.
std::string ItemNames(Record record, bool writableOnly = false);

} // namespace prnif::core
