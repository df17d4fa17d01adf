// The item table and the value rules of `prnif show` and `prnif set`.
#include "cli/items.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "cli/cli_errors.h"
#include "cli/values.h"

namespace prnif::cli {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The text of an 80-byte field: up to its first NUL, all 80 bytes when it has none.
Bytes FieldText(const char* field) {
    const size_t length = strnlen(field, PRNIF_BT_TEXT_SIZE);
    return Bytes(field, field + length);
}

const char* TextField(const ItemInfo& item, const CommunicationIFSettings& s) {
    switch (item.maskBit) {
    case PRNIF_SEL_BT_ITEM_0:
        return s.btItem0;
    case PRNIF_SEL_BT_ITEM_1:
        return s.btItem1;
    case PRNIF_SEL_BT_ITEM_A:
        return s.btItemA;
    default:
        return s.btItemB;
    }
}

char* TextField(uint32_t bit, CommunicationIFSettings& s) {
    return const_cast<char*>(TextField(*std::find_if(InterfaceItems().begin(), InterfaceItems().end(),
                                                     [bit](const ItemInfo& i) { return i.maskBit == bit; }),
                                       s));
}

uint8_t ByteField(uint32_t bit, const CommunicationIFSettings& s) {
    switch (bit) {
    case PRNIF_SEL_SERIAL_ITEM_2:
        return s.serialItem2;
    case PRNIF_SEL_SERIAL_ITEM_3:
        return s.serialItem3;
    case PRNIF_SEL_SERIAL_ITEM_4:
        return s.serialItem4;
    default:
        return s.usbClass;
    }
}

std::string JsonSafe(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

const std::vector<ItemInfo>& InterfaceItems() {
    static const std::vector<ItemInfo> items = {
        {"interface-selection", PRNIF_SEL_CUSTOM_VALUE_10, ItemKind::Number16,
         "interface selection (customized setting 10)", true},
        {"usb-class", PRNIF_SEL_USB_CLASS, ItemKind::Byte, "USB class", true},
        {"interface-info", PRNIF_SEL_INTERFACE_INFO, ItemKind::InfoPair, "interface information (two values)", false},
        {"bt-item-i", PRNIF_SEL_BT_ITEM_I, ItemKind::TextByte, "Bluetooth item I", true},
        {"baud-rate", PRNIF_SEL_BAUD_RATE, ItemKind::Number32, "serial baud rate (bit/s)", true},
        {"serial-item-2", PRNIF_SEL_SERIAL_ITEM_2, ItemKind::Byte, "serial item 2", true},
        {"serial-item-3", PRNIF_SEL_SERIAL_ITEM_3, ItemKind::Byte, "serial item 3", true},
        {"serial-item-4", PRNIF_SEL_SERIAL_ITEM_4, ItemKind::Byte, "serial item 4", true},
        {"bt-item-0", PRNIF_SEL_BT_ITEM_0, ItemKind::Text, "Bluetooth item 0 (read only)", false},
        {"bt-item-1", PRNIF_SEL_BT_ITEM_1, ItemKind::Text, "Bluetooth item 1", true},
        {"bt-item-a", PRNIF_SEL_BT_ITEM_A, ItemKind::Text, "Bluetooth item A", true},
        {"bt-item-b", PRNIF_SEL_BT_ITEM_B, ItemKind::Text, "Bluetooth item B (0x1F reported as ',')", true},
    };
    return items;
}

const ItemInfo* FindItem(const std::string& name) {
    const std::string wanted = Lower(name);
    for (const ItemInfo& item : InterfaceItems()) {
        if (wanted == item.name) {
            return &item;
        }
    }
    return nullptr;
}

std::string ShowItem(const ItemInfo& item, const CommunicationIFSettings& s) {
    switch (item.kind) {
    case ItemKind::Number16:
        return std::to_string(s.customValue10);
    case ItemKind::Number32:
        return std::to_string(s.baudRate);
    case ItemKind::Byte:
        return item.maskBit == PRNIF_SEL_USB_CLASS ? std::to_string(s.usbClass) : HexByte(ByteField(item.maskBit, s));
    case ItemKind::InfoPair: {
        char text[32];
        std::snprintf(text, sizeof text, "0x%04X 0x%04X", s.interfaceInfo1, s.interfaceInfo2);
        return text;
    }
    case ItemKind::TextByte:
        return s.btItemI == 0 ? std::string("(empty)") : ShowByte(s.btItemI);
    case ItemKind::Text:
        return QuotedText(FieldText(TextField(item, s)));
    }
    return {};
}

nlohmann::json ItemJson(const ItemInfo& item, const CommunicationIFSettings& s) {
    switch (item.kind) {
    case ItemKind::Number16:
        return s.customValue10;
    case ItemKind::Number32:
        return s.baudRate;
    case ItemKind::Byte:
        return ByteField(item.maskBit, s);
    case ItemKind::InfoPair:
        return nlohmann::json::array({s.interfaceInfo1, s.interfaceInfo2});
    case ItemKind::TextByte:
        return s.btItemI == 0 ? std::string() : std::string(1, static_cast<char>(s.btItemI));
    case ItemKind::Text:
        return JsonSafe(FieldText(TextField(item, s)));
    }
    return nullptr;
}

SetPlan PlanSettings(const std::vector<std::string>& assignments) {
    if (assignments.empty()) {
        throw CUsageError("set needs at least one ITEM=VALUE");
    }
    SetPlan plan;
    std::set<std::string> seen;
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw CUsageError("\"" + assignment + "\" is not of the form ITEM=VALUE");
        }
        const std::string name = assignment.substr(0, equals);
        const std::string value = assignment.substr(equals + 1);
        const ItemInfo* item = FindItem(name);
        if (item == nullptr) {
            throw CUsageError("unknown item \"" + name + "\" (see `prnif show --help` for the names)");
        }
        if (!item->writable) {
            throw CUsageError(std::string(item->name) + " is read only");
        }
        if (!seen.insert(item->name).second) {
            throw CUsageError(std::string(item->name) + " is given twice");
        }
        plan.names.push_back(item->name);
        const std::string what = item->name;
        switch (item->maskBit) {
        case PRNIF_SEL_CUSTOM_VALUE_10:
            plan.interfaceSelection = static_cast<uint16_t>(ParseInteger(value, 0, 65535, what));
            break;
        case PRNIF_SEL_USB_CLASS:
            // The printer takes the class as one digit ('0' + class).
            plan.usbClass = static_cast<uint8_t>(ParseInteger(value, 0, 9, what));
            break;
        case PRNIF_SEL_BAUD_RATE:
            plan.serial.baudRate = static_cast<int32_t>(ParseInteger(value, 1, INT32_MAX, what));
            plan.serial.selectMask |= item->maskBit;
            break;
        case PRNIF_SEL_SERIAL_ITEM_2:
        case PRNIF_SEL_SERIAL_ITEM_3:
        case PRNIF_SEL_SERIAL_ITEM_4: {
            // The printer cannot be sent a value byte of 0.
            const auto byte = static_cast<uint8_t>(ParseInteger(value, 1, 255, what));
            uint8_t& field = item->maskBit == PRNIF_SEL_SERIAL_ITEM_2   ? plan.serial.serialItem2
                             : item->maskBit == PRNIF_SEL_SERIAL_ITEM_3 ? plan.serial.serialItem3
                                                                        : plan.serial.serialItem4;
            field = byte;
            plan.serial.selectMask |= item->maskBit;
            break;
        }
        case PRNIF_SEL_BT_ITEM_I: {
            const uint8_t byte = ParseByteValue(value, what);
            if (byte == 0) {
                throw CUsageError(what + " cannot be 0");
            }
            plan.bluetooth.btItemI = byte;
            plan.bluetooth.selectMask |= item->maskBit;
            break;
        }
        default: {
            // Item A is read back in parts of at most 79 characters in all;
            // items 1 and B may fill their whole 80-byte field.
            const size_t limit = item->maskBit == PRNIF_SEL_BT_ITEM_A ? 79 : 80;
            if (value.empty() || value.size() > limit) {
                throw CUsageError(what + " must be a text of 1 to " + std::to_string(limit) + " bytes");
            }
            if (value.find('\0') != std::string::npos) {
                throw CUsageError(what + " cannot hold a NUL byte");
            }
            std::memcpy(TextField(item->maskBit, plan.bluetooth), value.data(), value.size());
            plan.bluetooth.selectMask |= item->maskBit;
            break;
        }
        }
    }
    return plan;
}

} // namespace prnif::cli
