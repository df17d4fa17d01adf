// The item table and the value rules of `prnif show` and `prnif set`.
#include "cli/items.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli/cli_errors.h"
#include "cli/values.h"

namespace prnif::cli {
namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Finds the field by adding the row's byte offset to the start of the record, so one function
// serves every row. The result carries no type: the caller picks how to read it from item.kind.
const uint8_t* FieldOf(const ItemInfo& item, const CommunicationIFSettings& s) {
    return reinterpret_cast<const uint8_t*>(&s) + item.offset;
}

uint8_t* FieldOf(const ItemInfo& item, CommunicationIFSettings& s) {
    return reinterpret_cast<uint8_t*>(&s) + item.offset;
}

// Copies the bytes out instead of casting the pointer, so neither the field's alignment nor the
// aliasing rules matter. Field must be the type that the item's kind stands for, since its size
// decides how many bytes are read.
template <class Field> Field Get(const uint8_t* field) {
    Field value;
    std::memcpy(&value, field, sizeof value);
    return value;
}

template <class Field> void Put(uint8_t* field, Field value) {
    std::memcpy(field, &value, sizeof value);
}

// The text of a text field: up to its first NUL, the whole field when it has none.
std::string FieldText(const ItemInfo& item, const CommunicationIFSettings& s) {
    const char* field = reinterpret_cast<const char*>(FieldOf(item, s));
    // strnlen stops at item.size, because a text that fills its field has no NUL and an unbounded
    // scan would run on into the next field.
    return std::string(field, strnlen(field, item.size));
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The offset and size of a field of the public record, for a row below.
#define ITEM_FIELD(field) offsetof(CommunicationIFSettings, field), sizeof(CommunicationIFSettings::field)

using K = ItemKind;
using G = WriteGroup;
constexpr std::array<ItemInfo, 12> kItems = {{
    {"interface-selection", PRNIF_SEL_CUSTOM_VALUE_10, K::Number16, ITEM_FIELD(customValue10),
     "interface selection (customized setting 10)", G::InterfaceSelection, 0, 65535},
    // The printer takes the class as one digit ('0' + class).
    {"usb-class", PRNIF_SEL_USB_CLASS, K::Digit, ITEM_FIELD(usbClass), "USB class", G::UsbClass, 0, 9},
    {"interface-info", PRNIF_SEL_INTERFACE_INFO, K::InfoPair, offsetof(CommunicationIFSettings, interfaceInfo1),
     2 * sizeof(uint16_t), "interface information (two values)", G::None, 0, 0},
    {"bt-item-i", PRNIF_SEL_BT_ITEM_I, K::TextByte, ITEM_FIELD(btItemI), "Bluetooth item I", G::Bluetooth, 1, 255},
    {"baud-rate", PRNIF_SEL_BAUD_RATE, K::Number32, ITEM_FIELD(baudRate), "serial baud rate (bit/s)", G::Serial, 1,
     INT32_MAX},
    // The printer cannot be sent a value byte of 0.
    {"serial-item-2", PRNIF_SEL_SERIAL_ITEM_2, K::Byte, ITEM_FIELD(serialItem2), "serial item 2", G::Serial, 1, 255},
    {"serial-item-3", PRNIF_SEL_SERIAL_ITEM_3, K::Byte, ITEM_FIELD(serialItem3), "serial item 3", G::Serial, 1, 255},
    {"serial-item-4", PRNIF_SEL_SERIAL_ITEM_4, K::Byte, ITEM_FIELD(serialItem4), "serial item 4", G::Serial, 1, 255},
    {"bt-item-0", PRNIF_SEL_BT_ITEM_0, K::Text, ITEM_FIELD(btItem0), "Bluetooth item 0 (read only)", G::None, 0, 0},
    {"bt-item-1", PRNIF_SEL_BT_ITEM_1, K::Text, ITEM_FIELD(btItem1), "Bluetooth item 1", G::Bluetooth, 1,
     PRNIF_BT_TEXT_SIZE},
    // Item A is read back in parts of at most 79 characters in all; items
    // 1 and B may fill their whole 80-byte field.
    {"bt-item-a", PRNIF_SEL_BT_ITEM_A, K::Text, ITEM_FIELD(btItemA), "Bluetooth item A", G::Bluetooth, 1,
     PRNIF_BT_TEXT_SIZE - 1},
    {"bt-item-b", PRNIF_SEL_BT_ITEM_B, K::Text, ITEM_FIELD(btItemB),
     "Bluetooth item B (',' is its 0x1F separator, '\\,' a comma, '\\\\' a backslash)", G::Bluetooth, 1,
     PRNIF_BT_TEXT_SIZE},
}};

#undef ITEM_FIELD

// The interface-info row spans both values from the offset of the first, and the second is read at
// field + 2. That holds only while the two fields lie next to each other without padding.
static_assert(offsetof(CommunicationIFSettings, interfaceInfo2) ==
              offsetof(CommunicationIFSettings, interfaceInfo1) + sizeof(uint16_t));

// Every row's field has the size its kind reads and writes.
constexpr bool FieldsFitTheirKinds() {
    for (const ItemInfo& item : kItems) {
        // Get and Put take their width from the kind, not from the row, so a row whose kind and
        // field disagree would touch neighbouring bytes. A Number32 row on a 2-byte field, for
        // example, gives wanted 4 against size 2 and fails.
        const size_t wanted = item.kind == K::Number16   ? 2
                              : item.kind == K::Number32 ? 4
                              : item.kind == K::InfoPair ? 4
                              : item.kind == K::Text     ? PRNIF_BT_TEXT_SIZE
                                                         : 1;
        if (item.size != wanted || item.offset + item.size > sizeof(CommunicationIFSettings)) {
            return false;
        }
    }
    return true;
}
// Evaluated while compiling, so a mismatched row stops the build instead of corrupting a record at
// run time.
static_assert(FieldsFitTheirKinds());

} // namespace

const std::vector<ItemInfo>& InterfaceItems() {
    // Built on the first call and kept until the process exits, so the pointers FindItem returns
    // into it stay valid.
    static const std::vector<ItemInfo> items(kItems.begin(), kItems.end());
    return items;
}

const ItemInfo* FindItem(const std::string& name) {
    // Only the typed name is lowered, so the names in the table must be lower case themselves or
    // they can never match.
    const std::string wanted = Lower(name);
    for (const ItemInfo& item : InterfaceItems()) {
        if (wanted == item.name) {
            return &item;
        }
    }
    return nullptr;
}

std::string ShowItem(const ItemInfo& item, const CommunicationIFSettings& s) {
    const uint8_t* field = FieldOf(item, s);
    switch (item.kind) {
    case ItemKind::Number16:
        return std::to_string(Get<uint16_t>(field));
    case ItemKind::Number32:
        return std::to_string(Get<int32_t>(field));
    case ItemKind::Digit:
        return std::to_string(*field);
    case ItemKind::Byte:
        return HexByte(*field);
    case ItemKind::InfoPair: {
        char text[32];
        // Each value takes at least four hex digits: 1 and 255 come out as 0x0001 0x00FF. That is
        // 13 characters and a NUL, well inside the buffer.
        std::snprintf(text, sizeof text, "0x%04X 0x%04X", Get<uint16_t>(field), Get<uint16_t>(field + 2));
        return text;
    }
    case ItemKind::TextByte:
        return *field == 0 ? std::string("(empty)") : ShowByte(*field);
    case ItemKind::Text:
        return QuotedText(AsBytes(FieldText(item, s)));
    }
    // Every kind returns inside the switch; this is reached only by a value outside the enum.
    return {};
}

nlohmann::json ItemJson(const ItemInfo& item, const CommunicationIFSettings& s) {
    const uint8_t* field = FieldOf(item, s);
    switch (item.kind) {
    case ItemKind::Number16:
        return Get<uint16_t>(field);
    case ItemKind::Number32:
        return Get<int32_t>(field);
    case ItemKind::Digit:
    case ItemKind::Byte:
        // A uint8_t becomes a JSON number here, not a one-character string.
        return *field;
    case ItemKind::InfoPair:
        return nlohmann::json::array({Get<uint16_t>(field), Get<uint16_t>(field + 2)});
    case ItemKind::TextByte:
        return *field == 0 ? std::string() : std::string(1, static_cast<char>(*field));
    case ItemKind::Text:
        return FieldText(item, s);
    }
    return nullptr;
}

// Walks the text once, left to right. For example a,b\,c becomes a, 0x1F, b, a plain comma, c.
std::string ItemBFromText(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash counts as an escape only before a comma or another backslash. Before
        // anything else, or as the last character, it is kept as it stands.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\\')) {
            // The increment steps over the escaped character so that it is not looked at again: in
            // \\, the first two characters give one backslash and the comma after them still
            // becomes 0x1F.
            bytes += text[++i];
        } else {
            bytes += text[i] == ',' ? '\x1F' : text[i];
        }
    }
    return bytes;
}

// Handles the assignments one by one: split, look up, refuse read-only and repeated items, check
// the value, then store it. The first bad one throws, so the caller gets a complete plan or none.
SetPlan PlanSettings(const std::vector<std::string>& assignments) {
    if (assignments.empty()) {
        throw CUsageError("set needs at least one ITEM=VALUE");
    }
    SetPlan plan;
    std::set<std::string> seen;
    for (const std::string& assignment : assignments) {
        // Splits at the first '=', so a value may itself contain more of them: bt-item-1=a=b sets
        // a=b.
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw CUsageError("\"" + assignment + "\" is not of the form ITEM=VALUE");
        }
        const std::string name = assignment.substr(0, equals);
        const ItemInfo* item = FindItem(name);
        // Item B is converted before its length is checked, so the limit counts the bytes stored:
        // an escaped comma is two characters typed but one byte. The null test is needed because
        // an unknown name is refused only further down.
        const std::string value = item != nullptr && item->maskBit == PRNIF_SEL_BT_ITEM_B
                                      ? ItemBFromText(assignment.substr(equals + 1))
                                      : assignment.substr(equals + 1);
        if (item == nullptr) {
            throw CUsageError("unknown item \"" + name + "\" (see `prnif show --help` for the names)");
        }
        if (item->group == WriteGroup::None) {
            throw CUsageError(std::string(item->name) + " is read only");
        }
        // Uses the table's spelling, not the typed one, so Baud-Rate=1200 and baud-rate=9600 on
        // one line count as the same item.
        if (!seen.insert(item->name).second) {
            throw CUsageError(std::string(item->name) + " is given twice");
        }
        plan.names.push_back(item->name);
        const std::string what = item->name;
        int64_t number = 0;
        switch (item->kind) {
        case ItemKind::Text:
            if (value.empty() || value.size() > static_cast<size_t>(item->high)) {
                throw CUsageError(what + " must be a text of 1 to " + std::to_string(item->high) + " bytes");
            }
            // FieldText stops at the first NUL, so whatever followed one inside the value would be
            // lost on reading.
            if (value.find('\0') != std::string::npos) {
                throw CUsageError(what + " cannot hold a NUL byte");
            }
            break;
        case ItemKind::TextByte:
            number = ParseByteValue(value, what);
            if (number == 0) {
                throw CUsageError(what + " cannot be 0");
            }
            break;
        // Digit, Byte and the two number kinds use the row's own range. Those ranges fit the field
        // types, for example 65535 for a uint16_t, so the narrowing casts below lose nothing.
        default:
            number = ParseInteger(value, item->low, item->high, what);
            break;
        }
        // Stays null for the interface selection and the USB class, which go into optionals of the
        // plan and skip the record step below.
        CommunicationIFSettings* record = nullptr;
        switch (item->group) {
        case WriteGroup::InterfaceSelection:
            plan.interfaceSelection = static_cast<uint16_t>(number);
            break;
        case WriteGroup::UsbClass:
            plan.usbClass = static_cast<uint8_t>(number);
            break;
        case WriteGroup::Serial:
            record = &plan.serial;
            break;
        case WriteGroup::Bluetooth:
            record = &plan.bluetooth;
            break;
        case WriteGroup::None:
            break;
        }
        if (record != nullptr) {
            uint8_t* field = FieldOf(*item, *record);
            switch (item->kind) {
            case ItemKind::Number16:
                Put(field, static_cast<uint16_t>(number));
                break;
            case ItemKind::Number32:
                Put(field, static_cast<int32_t>(number));
                break;
            case ItemKind::Text:
                // No terminator is written. The plan's records start zeroed, so a shorter text is
                // followed by NULs, while one of the full field size has none. The length check
                // above keeps the copy inside the field.
                std::memcpy(field, value.data(), value.size());
                break;
            default:
                *field = static_cast<uint8_t>(number);
                break;
            }
            // Bits add up, so several items of one group share a record: baud-rate and
            // serial-item-2 together leave both bits set in plan.serial.
            record->selectMask |= item->maskBit;
        }
    }
    return plan;
}

} // namespace prnif::cli
