// The items a settings file holds: their keys, value kinds and limits, how the
// printer is asked for them and in which order `apply` writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prnif::settings {

enum class ItemKind {
    Number, // a whole number within [low, high]
    Byte,   // one byte, written as one character or 0xNN
    Text,   // up to `high` bytes, kept exactly
};

enum class ItemSection {
    Items,             // "items": the interface items, named as `prnif show` names them
    BluetoothSecurity, // "bluetoothSecurity": the secret items R to X
};

struct SettingsItem {
    const char* name; // the key in its section
    ItemSection section;
    ItemKind kind;
    int64_t low;      // Number: the smallest value
    int64_t high;     // Number: the largest value; Text: the most bytes
    uint32_t maskBit; // CommunicationIFSettings selectMask bit; 0 for the security items
    uint8_t code;     // the Bluetooth item code, 0 for the others
    const char* rule; // what a valid value is, for messages
};

// Every writable item, in the order `apply` writes them: the serial and
// Bluetooth items first, then the items that may cut the link to the printer
// (USB class, baud rate, interface selection, in that order), so that
// everything else has arrived before the link can change.
const std::vector<SettingsItem>& SettingsItems();

// The item under `name` in `section`, or null. Names are matched exactly.
const SettingsItem* FindSettingsItem(ItemSection section, const std::string& name);

// "items" or "bluetoothSecurity".
const char* SectionKey(ItemSection section);

// "baud-rate", "bt-security-r": one name per item across both sections, as
// reports show it.
std::string ReportName(const SettingsItem& item);

} // namespace prnif::settings
