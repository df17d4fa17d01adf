// The twelve interface-setting items by name: their mask bits, what they mean,
// how their values are shown, and how `set` checks and stores new values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "prnif/prnif.h"

namespace prnif::cli {

enum class ItemKind { Number16, Byte, Number32, InfoPair, Text, TextByte };

struct ItemInfo {
    const char* name; // as typed on the command line
    uint32_t maskBit; // selectMask bit of CommunicationIFSettings
    ItemKind kind;
    const char* meaning; // shown in the table
    bool writable;       // through `prnif set`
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

// Checks every ITEM=VALUE and builds the plan; throws CUsageError before
// anything is sent.
SetPlan PlanSettings(const std::vector<std::string>& assignments);

} // namespace prnif::cli
