// Item values in the settings file and in memory. In memory a value is a
// number (numbers and one-byte items) or the exact bytes of a text; in the
// file it takes the forms `prnif set` accepts, with a hex form for texts whose
// bytes are not UTF-8.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "settings/settings_items.h"

namespace prnif::settings {

// int64_t for ItemKind::Number and ItemKind::Byte, the bytes for ItemKind::Text.
using Value = std::variant<int64_t, std::string>;

// The file form of a value: a JSON number; one character or "0xNN" for a byte
// ("" for item I's 0, the printer holding none); a JSON string for a text whose
// bytes are UTF-8 without control characters, otherwise {"hex": "41 42"}. In
// the string form of item B, ',' stands for the printer's 0x1F separator,
// "\," for a comma and "\\" for a backslash.
nlohmann::json ValueToJson(const SettingsItem& item, const Value& value);

// The value a file gives for `item`, or an error message saying what is
// wrong with it (nothing on success).
struct ParsedValue {
    std::optional<Value> value;
    std::string error;
};
ParsedValue ValueFromJson(const SettingsItem& item, const nlohmann::json& given);

// True for what an export without --include-secrets or a masked show leaves in
// place of a secret: null, or a string of two or more '*'.
bool IsMaskedValue(const nlohmann::json& given);

// Item B's string form: ',' for 0x1F, "\," for ',', "\\" for '\'.
std::string EncodeItemBText(const std::string& bytes);
// The bytes of item B's string form; nullopt when a backslash is followed by
// anything but ',' or '\'.
std::optional<std::string> DecodeItemBText(const std::string& text);

// True when `bytes` are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& bytes);

// The value for a report or a table: as in the file, or "**" for a secret
// unless `reveal`.
nlohmann::json ShownValue(const SettingsItem& item, const std::optional<Value>& value, bool reveal);

} // namespace prnif::settings
