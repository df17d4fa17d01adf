// The twelve interface-setting items by name: their mask bits, what they mean,
// how their values are shown, and how `set` checks and stores new values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "prnif/prnif.h"

namespace prnif::cli {

// How an item's field is held in CommunicationIFSettings and shown.
enum class ItemKind {
    Number16, // uint16_t, decimal
    Number32, // int32_t, decimal
    Digit,    // uint8_t, decimal
    Byte,     // uint8_t, shown as 0xNN
    InfoPair, // two uint16_t side by side, shown as 0xNNNN 0xNNNN
    Text,     // a NUL-terminated char field (all of it when it has no NUL)
    TextByte, // uint8_t holding one character, 0 for none
};

// Where `prnif set` puts an item's new value.
enum class WriteGroup {
    None,               // read only
    InterfaceSelection, // SetPlan::interfaceSelection
    UsbClass,           // SetPlan::usbClass
    Serial,             // SetPlan::serial, written with SetIFSerialSettings
    Bluetooth,          // SetPlan::bluetooth, written with SetIFBTSettings
};

// One row per item; the tool's code reads the rows and names no item.
struct ItemInfo {
    const char* name; // as typed on the command line
    uint32_t maskBit; // selectMask bit of CommunicationIFSettings
    ItemKind kind;
    size_t offset;       // of the item's field in CommunicationIFSettings
    size_t size;         // of that field, in bytes
    const char* meaning; // shown in the table
    WriteGroup group;    // None: read only
    // What `set` accepts: the value range of a number, the length range of a text.
    int64_t low;
    int64_t high;
};

// All twelve, in the order the library reads them (increasing mask bit).
const std::vector<ItemInfo>& InterfaceItems();
// The item of that name (case does not matter), or null.
const ItemInfo* FindItem(const std::string& name);

// The item's value in `settings` for the table and for JSON.
std::string ShowItem(const ItemInfo& item, const CommunicationIFSettings& settings);
nlohmann::json ItemJson(const ItemInfo& item, const CommunicationIFSettings& settings);

// What `prnif set` writes: each part only when some assignment asked for it.
struct SetPlan {
    std::optional<uint16_t> interfaceSelection;
    std::optional<uint8_t> usbClass;
    CommunicationIFSettings serial{};    // selectMask names the serial items to write
    CommunicationIFSettings bluetooth{}; // selectMask names the Bluetooth items to write
    std::vector<std::string> names;      // the items, as given
};

// Item B's text form: the printer separates its parts with 0x1F, which the
// library reads back as ','; so a ',' given to `set` is written as 0x1F, and
// "\," writes a comma itself ("\\" a backslash).
std::string ItemBFromText(const std::string& text);

// Checks every ITEM=VALUE and builds the plan; throws CUsageError before
// anything is sent.
SetPlan PlanSettings(const std::vector<std::string>& assignments);

} // namespace prnif::cli
