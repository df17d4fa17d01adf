// The settings-file item table.
#include "settings/settings_items.h"

#include <cctype>

#include "prnif/prnif.h"

namespace prnif::settings {

// The table is built on the first call and never changes afterwards, so the pointers
// FindSettingsItem returns stay valid until the program ends. Row order carries meaning: moving a
// row changes when its item is written.
const std::vector<SettingsItem>& SettingsItems() {
    using K = ItemKind;
    constexpr auto I = ItemSection::Items;
    constexpr auto S = ItemSection::BluetoothSecurity;
    // The limits stand twice in a row, as numbers for the check and in words for the message, so
    // change both together. ValueFromJson tests `low` for Number rows only; a Text row uses just
    // `high`, and a Byte row neither.
    static const std::vector<SettingsItem> items = {
        {"serial-item-2", I, K::Number, 1, 255, PRNIF_SEL_SERIAL_ITEM_2, 0, "a whole number from 1 to 255"},
        {"serial-item-3", I, K::Number, 1, 255, PRNIF_SEL_SERIAL_ITEM_3, 0, "a whole number from 1 to 255"},
        {"serial-item-4", I, K::Number, 1, 255, PRNIF_SEL_SERIAL_ITEM_4, 0, "a whole number from 1 to 255"},
        {"bt-item-i", I, K::Byte, 0, 255, PRNIF_SEL_BT_ITEM_I, 'I', "one character or a byte written 0xNN"},
        {"bt-item-1", I, K::Text, 0, 80, PRNIF_SEL_BT_ITEM_1, '1', "a text of at most 80 bytes"},
        // Item A is read back in parts of at most 79 characters in all.
        {"bt-item-a", I, K::Text, 0, 79, PRNIF_SEL_BT_ITEM_A, 'A', "a text of at most 79 bytes"},
        {"bt-item-b", I, K::Text, 0, 80, PRNIF_SEL_BT_ITEM_B, 'B', "a text of at most 80 bytes"},
        {"R", S, K::Byte, 0, 255, 0, 'R', "one character or a byte written 0xNN"},
        {"S", S, K::Byte, 0, 255, 0, 'S', "one character or a byte written 0xNN"},
        {"T", S, K::Byte, 0, 255, 0, 'T', "one character or a byte written 0xNN"},
        {"U", S, K::Byte, 0, 255, 0, 'U', "one character or a byte written 0xNN"},
        {"V", S, K::Byte, 0, 255, 0, 'V', "one character or a byte written 0xNN"},
        {"W", S, K::Byte, 0, 255, 0, 'W', "one character or a byte written 0xNN"},
        {"X", S, K::Byte, 0, 255, 0, 'X', "one character or a byte written 0xNN"},
        // The printer takes the class as one digit ('0' + class).
        {"usb-class", I, K::Number, 0, 9, PRNIF_SEL_USB_CLASS, 0, "a whole number from 0 to 9"},
        {"baud-rate", I, K::Number, 1, INT32_MAX, PRNIF_SEL_BAUD_RATE, 0, "a whole number from 1 to 2147483647"},
        {"interface-selection", I, K::Number, 0, 65535, PRNIF_SEL_CUSTOM_VALUE_10, 0, "a whole number from 0 to 65535"},
    };
    return items;
}

// Both parts must match: "S" is found under BluetoothSecurity but gives null under Items.
const SettingsItem* FindSettingsItem(ItemSection section, const std::string& name) {
    for (const SettingsItem& item : SettingsItems()) {
        if (item.section == section && name == item.name) {
            return &item;
        }
    }
    return nullptr;
}

// Whatever is not Items gets the second key, so a further section would need its own case here.
const char* SectionKey(ItemSection section) {
    return section == ItemSection::Items ? "items" : "bluetoothSecurity";
}

std::string ReportName(const SettingsItem& item) {
    if (item.section == ItemSection::Items) {
        return item.name;
    }
    // Built from the item code, not the key, so 'X' gives "bt-security-x". The outer cast makes
    // tolower's int a character again before it is appended.
    return std::string("bt-security-") + static_cast<char>(std::tolower(static_cast<unsigned char>(item.code)));
}

} // namespace prnif::settings
