// Item values in memory and in their text and JSON forms. In memory a value is
// a number (numbers and one-byte items), the exact bytes of a text, or a pair;
// in a settings file and on the command line it takes one set of forms, with
// a hex form for texts whose bytes are not UTF-8.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/item_catalogue.h"

namespace prnif::core {

struct ValuePair {
    uint16_t first = 0;
    uint16_t second = 0;
    bool operator==(const ValuePair&) const = default;
};

// int64_t for ValueKind::Number and ValueKind::Byte, the bytes for
// ValueKind::Text, ValuePair for ValueKind::Pair.
using Value = std::variant<int64_t, std::string, ValuePair>;

// The file form of a value: a JSON number; one character or "0xNN" for a byte
// ("" for item I's 0, the printer holding none); a JSON string for a text whose
// bytes are UTF-8 without control characters, otherwise {"hex": "41 42"}; a
// pair as a two-number array. In the string form of a separated text (item
// B), ',' stands for the printer's 0x1F separator, "\," for a comma and "\\"
// for a backslash.
nlohmann::json ValueToJson(const ItemRow& row, const Value& value);

// The value a file gives for `row`, or an error message saying what is wrong
// with it (nothing on success).
struct ParsedValue {
    std::optional<Value> value;
    std::string error;
};
ParsedValue ValueFromJson(const ItemRow& row, const nlohmann::json& given);
// The value typed on a command line: the file's string form.
ParsedValue ValueFromText(const ItemRow& row, const std::string& text);

// True for a value the printer cannot be given: an empty text, or none (0)
// for an item whose 0 means none.
bool IsEmptyValue(const ItemRow& row, const Value& value);
// Why such a value cannot be written, in the item's own terms.
std::string EmptyValueRule(const ItemRow& row);

// True for what an export without --include-secrets or a masked show leaves in
// place of a secret: null, or a string of two or more '*'.
bool IsMaskedValue(const nlohmann::json& given);

// Item B's string form: ',' for 0x1F, "\," for ',', "\\" for '\'.
std::string EncodeSeparatedText(const std::string& bytes);
// The bytes of that form; nullopt when a backslash is followed by anything
// but ',' or '\'.
std::optional<std::string> DecodeSeparatedText(const std::string& text);

// True when `bytes` are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& bytes);
// True when a text's bytes do not survive as JSON text: not UTF-8, or holding
// control characters (a separated text's 0x1F is shown as ',').
bool NeedsHex(const ItemRow& row, const std::string& bytes);

// The value for a report: as in the file, or "**" for a secret unless
// `reveal`; null when there is none.
nlohmann::json ShownValue(const ItemRow& row, const std::optional<Value>& value, bool reveal);

// A number the printer reported outside its item's range (a printer fault or
// a value this tool does not know): why it is no good value, e.g. "200 is
// outside its range (a whole number from 0 to 9)"; empty for a value in range.
// Such a value is shown flagged and never exported as a setting.
std::string OutOfRange(const ItemRow& row, const Value& value);

// The value in `prnif show`'s table (flagged when out of range) and in its JSON.
std::string ShowCell(const ItemRow& row, const Value& value);
nlohmann::json ShowJson(const ItemRow& row, const Value& value);

} // namespace prnif::core
