// Converting item values between their text and JSON forms and bytes.
#include "core/item_values.h"

#include <cmath>
#include <cstdio>

#include "common/hex_text.h"
#include "common/number_text.h"

namespace prnif::core {
namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string HexText(const std::string& bytes) {
    return Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Reads the text of a {"hex": ...} value. Spaces are dropped before the digits are paired, so "41
// 42", "4142" and "4 142" give the same two bytes. An empty text gives an empty string, not
// nullopt.
std::optional<std::string> HexBytes(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        if (!IsHexDigit(c)) {
            return std::nullopt;
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // std::stoi cannot throw here, since both characters passed IsHexDigit and the count is
        // even.
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// A whole number in decimal or 0x hex.
std::optional<int64_t> NumberText(const std::string& text) {
    const std::optional<uint64_t> value = ParseUnsigned(text, NumberForm::DecimalOrHex);
    // A value past INT64_MAX would turn negative in the cast below, so it counts as no number.
    if (!value || *value > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(*value);
}

// Control characters would make the string form hard to read and to edit;
// a separated text's 0x1F has its own notation.
bool PrintableText(const std::string& bytes, bool separated) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass this test and are left to IsUtf8. A tab or a line break fails
        // it, so a text holding one is written in hex.
        if ((b < 0x20 && !(separated && b == 0x1F)) || b == 0x7F) {
            return false;
        }
    }
    // nlohmann's dump throws by default on a string that is not UTF-8, so such bytes must take the
    // hex form.
    return IsUtf8(bytes);
}

// A refusal is an empty optional with a message; Accepted gives a value with no message.
ParsedValue Refused(std::string error) {
    return {std::nullopt, std::move(error)};
}

// The value is built in place in the optional: moving a finished variant into
// it makes GCC 12 (-O2 with the sanitizers) warn that its string may be uninitialized.
template <typename Alternative> ParsedValue Accepted(Alternative&& value) {
    return {std::optional<Value>{std::in_place, std::forward<Alternative>(value)}, {}};
}

// A JSON number that is a whole number, however it is written: 38400,
// 38400.0 and 3.84e4 are one number in JSON. Past INT64_MAX (out of every
// item's range) it is -1.
std::optional<int64_t> WholeNumber(const nlohmann::json& given) {
    if (given.is_number_integer()) {
        return given.get<int64_t>();
    }
    if (given.is_number_unsigned()) {
        return given.get<uint64_t>() > INT64_MAX ? -1 : static_cast<int64_t>(given.get<uint64_t>());
    }
    if (given.is_number_float()) {
        const double number = given.get<double>();
        // 38400.0 equals its truncation and passes, 38400.5 does not. Infinity equals its own
        // truncation too, hence the separate test.
        if (!std::isfinite(number) || std::trunc(number) != number) {
            return std::nullopt;
        }
        // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast stays defined. The -1 for
        // larger magnitudes is refused only as long as no item's range includes -1.
        return std::fabs(number) < 9.2e18 ? static_cast<int64_t>(number) : -1;
    }
    return std::nullopt;
}

// A string is taken as well as a number, because ValueFromText hands its text over as a JSON
// string. Other JSON types leave `number` empty and are refused along with values out of range.
ParsedValue NumberFromJson(const ItemRow& row, const nlohmann::json& given, const std::string& rule) {
    std::optional<int64_t> number = WholeNumber(given);
    if (given.is_string()) {
        number = NumberText(given.get<std::string>());
    }
    if (!number || *number < row.low || *number > row.high) {
        return Refused(rule);
    }
    return Accepted(*number);
}

// A one-character string stands for that character's code: "5" is 0x35, and the byte 5 has to be
// written "0x05". The length is counted in bytes, so a character outside ASCII, which takes two or
// more in UTF-8, is refused and needs the 0xNN form. JSON numbers are refused too.
ParsedValue ByteFromJson(const ItemRow& row, const nlohmann::json& given, const std::string& rule) {
    if (!given.is_string()) {
        return Refused(rule);
    }
    const std::string& text = given.get_ref<const std::string&>();
    // Reads back the "" that ValueToJson writes for a byte of 0. Without zeroIsNone an empty
    // string matches no form below and is refused.
    if (text.empty() && row.zeroIsNone) {
        return Accepted(int64_t{0});
    }
    if (text.size() == 1) {
        return Accepted(static_cast<int64_t>(static_cast<unsigned char>(text[0])));
    }
    if (text.size() == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && IsHexDigit(text[2]) &&
        IsHexDigit(text[3])) {
        return Accepted(static_cast<int64_t>(std::stoi(text.substr(2), nullptr, 16)));
    }
    return Refused(rule);
}

// Turns a string or a {"hex": ...} object into the item's bytes. The lower limit row.low is not
// checked: an empty text is accepted here, and a caller that must refuse it asks IsEmptyValue.
ParsedValue TextFromJson(const ItemRow& row, const nlohmann::json& given, const std::string& rule) {
    std::optional<std::string> bytes;
    if (given.is_string()) {
        bytes = row.separatedText ? DecodeSeparatedText(given.get<std::string>()) : given.get<std::string>();
        if (!bytes) {
            return Refused("a backslash in " + std::string(row.name) +
                           "'s text must be followed by ',' or '\\' (\"\\,\" is a comma, \",\" the 0x1F separator)");
        }
    } else if (given.is_object() && given.size() == 1 && given.contains("hex") && given["hex"].is_string()) {
        // Hex digits give the bytes as they are, with no unescaping: in a separated text 1F is the
        // separator and 2C a plain comma.
        bytes = HexBytes(given["hex"].get<std::string>());
        if (!bytes) {
            return Refused("\"hex\" must be pairs of hex digits, optionally separated by spaces");
        }
    } else {
        return Refused(rule + ", as a string or as {\"hex\": \"41 42\"}");
    }
    // A text field of a record is read up to its first NUL, so anything after one would be lost on
    // the way back.
    if (bytes->find('\0') != std::string::npos) {
        return Refused("cannot hold a NUL byte");
    }
    // The limit applies to the decoded bytes: the separated text a\,b is four characters long but
    // counts as three.
    if (static_cast<int64_t>(bytes->size()) > row.high) {
        return Refused(rule + " (it has " + std::to_string(bytes->size()) + ")");
    }
    return Accepted(std::move(*bytes));
}

ParsedValue PairFromJson(const ItemRow& row, const nlohmann::json& given, const std::string& rule) {
    const auto part = [&](size_t index) -> std::optional<int64_t> {
        const std::optional<int64_t> number = WholeNumber(given[index]);
        return number && *number >= 0 && *number <= row.high ? number : std::nullopt;
    };
    // The order matters: part() indexes `given`, which is valid only once it is known to be an
    // array of two.
    if (!given.is_array() || given.size() != 2 || !part(0) || !part(1)) {
        return Refused(rule);
    }
    // The casts keep both numbers intact as long as row.high is no more than 65535.
    return Accepted(ValuePair{static_cast<uint16_t>(*part(0)), static_cast<uint16_t>(*part(1))});
}

std::string QuotedShown(const std::string& bytes) {
    return QuotedText(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A separated text in the table: its escaped form in quotes, as `set` takes
// it back. Bytes outside printable ASCII are shown as \xNN, which the escaped
// form never holds (its backslash comes only before ',' or '\').
std::string QuotedSeparated(const std::string& bytes) {
    std::string text = "\"";
    // The encoding has already turned 0x1F into a comma, so the separator does not show up as
    // \x1F.
    for (const char c : EncodeSeparatedText(bytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            text += c;
        } else {
            char cell[8];
            std::snprintf(cell, sizeof cell, "\\x%02X", byte);
            text += cell;
        }
    }
    return text + "\"";
}

} // namespace

// Decodes each sequence and checks the code point it yields, because well-formed lead and
// continuation bytes can still spell a forbidden one. E2 82 AC gives 0x02, then 0x82, then 0x20AC
// and passes. An empty string is valid.
bool IsUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        uint32_t point = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Leads C0 and C1 are left out because they could only begin overlong forms of ASCII
            // characters.
            extra = 1;
            point = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            point = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            point = b & 0x07;
        } else {
            return false;
        }
        // The last continuation byte would be at i + extra; a sequence cut off by the end of the
        // string is refused before the loop reads past it.
        if (i + extra >= bytes.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3F);
        }
        // E0 80 AF decodes to 0x2F, which fits in one byte, and is refused as overlong. ED A0 80
        // gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the last code point.
        const bool overlong = (extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000);
        if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Makes the same test as ValueToJson, so it tells beforehand whether that will write the hex
// object instead of a string.
bool NeedsHex(const ItemRow& row, const std::string& bytes) {
    return !PrintableText(bytes, row.separatedText);
}

// The bytes 41 1F 42 2C 43 become A,B\,C. Escaping the backslash as well as the comma is what lets
// DecodeSeparatedText restore the exact bytes.
std::string EncodeSeparatedText(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        if (c == 0x1F) {
            text += ',';
        } else if (c == ',' || c == '\\') {
            text += '\\';
            text += c;
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> DecodeSeparatedText(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            bytes += '\x1F';
        } else if (text[i] == '\\') {
            // A lone backslash at the end, or one before another character, is an error instead of
            // being kept, so a mistyped escape cannot pass as text.
            if (i + 1 >= text.size() || (text[i + 1] != ',' && text[i + 1] != '\\')) {
                return std::nullopt;
            }
            bytes += text[++i];
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// Writes the form that ValueFromJson reads back to the same value. `value` must hold the
// alternative that row.kind calls for, or std::get throws.
nlohmann::json ValueToJson(const ItemRow& row, const Value& value) {
    switch (row.kind) {
    case ValueKind::Number:
        return std::get<int64_t>(value);
    case ValueKind::Byte: {
        const int64_t byte = std::get<int64_t>(value);
        if (byte == 0 && row.zeroIsNone) {
            return ""; // the printer holds none
        }
        // A space (0x20) falls outside this range and is written "0x20", which is easier to see
        // than a blank string.
        if (byte >= 0x21 && byte <= 0x7E) {
            return std::string(1, static_cast<char>(byte));
        }
        return HexByte(static_cast<uint8_t>(byte));
    }
    case ValueKind::Text: {
        const std::string& bytes = std::get<std::string>(value);
        if (!PrintableText(bytes, row.separatedText)) {
            return {{"hex", HexText(bytes)}};
        }
        return row.separatedText ? EncodeSeparatedText(bytes) : bytes;
    }
    case ValueKind::Pair: {
        const ValuePair& pair = std::get<ValuePair>(value);
        return nlohmann::json::array({pair.first, pair.second});
    }
    }
    return nullptr;
}

ParsedValue ValueFromJson(const ItemRow& row, const nlohmann::json& given) {
    const std::string rule = std::string("must be ") + row.rule;
    switch (row.kind) {
    case ValueKind::Number:
        return NumberFromJson(row, given, rule);
    case ValueKind::Byte:
        return ByteFromJson(row, given, rule);
    case ValueKind::Text:
        return TextFromJson(row, given, rule);
    case ValueKind::Pair:
        return PairFromJson(row, given, rule);
    }
    return Refused(rule);
}

// A Pair cannot be given this way: PairFromJson wants an array and refuses the string made here.
ParsedValue ValueFromText(const ItemRow& row, const std::string& text) {
    return ValueFromJson(row, nlohmann::json(text));
}

// Tells the values that parse but cannot be written to the printer; EmptyValueRule has the message
// for them. Numbers, pairs and bytes without zeroIsNone do not count as empty.
bool IsEmptyValue(const ItemRow& row, const Value& value) {
    if (row.kind == ValueKind::Text) {
        return std::get<std::string>(value).empty();
    }
    return row.kind == ValueKind::Byte && row.zeroIsNone && std::get<int64_t>(value) == 0;
}

std::string EmptyValueRule(const ItemRow& row) {
    if (row.kind == ValueKind::Text) {
        return "must be a text of 1 to " + std::to_string(row.high) +
               " bytes: the printer cannot be given an empty value";
    }
    return "cannot be 0: the printer cannot be given an empty value";
}

// Recognises what ShownValue puts in place of a value: null for one that is absent, "**" for a
// masked secret.
bool IsMaskedValue(const nlohmann::json& given) {
    if (given.is_null()) {
        return true;
    }
    if (!given.is_string()) {
        return false;
    }
    const std::string& text = given.get_ref<const std::string&>();
    // A single "*" is not a mask, since it is a valid Byte value (0x2A). A real text made up of
    // two or more asterisks does count as one.
    return text.size() >= 2 && text.find_first_not_of('*') == std::string::npos;
}

nlohmann::json ShownValue(const ItemRow& row, const std::optional<Value>& value, bool reveal) {
    if (!value) {
        return nullptr;
    }
    // The mask has a fixed length, so it does not give away how long the secret is. An absent
    // secret has already been returned as null.
    if (row.secret && !reveal) {
        return "**";
    }
    return ValueToJson(row, *value);
}

// Returns an empty string when there is nothing to report, which includes every kind but Number.
std::string OutOfRange(const ItemRow& row, const Value& value) {
    if (row.kind != ValueKind::Number || !std::holds_alternative<int64_t>(value)) {
        return {};
    }
    const int64_t number = std::get<int64_t>(value);
    if (number >= row.low && number <= row.high) {
        return {};
    }
    return std::to_string(number) + " is outside its range (" + row.rule + ")";
}

std::string ShowCell(const ItemRow& row, const Value& value) {
    // Checked before the show form, so that a number outside the range appears in full decimal and
    // is not cut to a byte by HexByte: 300 would otherwise show as 0x2C.
    if (const std::string outside = OutOfRange(row, value); !outside.empty()) {
        return std::to_string(std::get<int64_t>(value)) + " (out of range)";
    }
    switch (row.show) {
    case ShowForm::Decimal:
        return std::to_string(std::get<int64_t>(value));
    case ShowForm::HexByte:
        return HexByte(static_cast<uint8_t>(std::get<int64_t>(value)));
    case ShowForm::Character: {
        const auto byte = static_cast<uint8_t>(std::get<int64_t>(value));
        if (byte == 0 && row.zeroIsNone) {
            return "(empty)";
        }
        if (byte >= 0x21 && byte <= 0x7E) {
            return std::string("'") + static_cast<char>(byte) + "' (" + HexByte(byte) + ")";
        }
        return HexByte(byte);
    }
    case ShowForm::Text: {
        const std::string& bytes = std::get<std::string>(value);
        return row.separatedText ? QuotedSeparated(bytes) : QuotedShown(bytes);
    }
    case ShowForm::HexPair: {
        const ValuePair& pair = std::get<ValuePair>(value);
        char text[32];
        std::snprintf(text, sizeof text, "0x%04X 0x%04X", pair.first, pair.second);
        return text;
    }
    }
    return {};
}

// Unlike ValueToJson, it has no hex form: a byte becomes a one-character string and a text keeps
// its control characters. The strings therefore need not be printable or valid UTF-8.
nlohmann::json ShowJson(const ItemRow& row, const Value& value) {
    switch (row.kind) {
    case ValueKind::Number:
        return std::get<int64_t>(value);
    case ValueKind::Byte: {
        const int64_t byte = std::get<int64_t>(value);
        return byte == 0 && row.zeroIsNone ? std::string() : std::string(1, static_cast<char>(byte));
    }
    case ValueKind::Text: {
        const std::string& bytes = std::get<std::string>(value);
        return row.separatedText ? EncodeSeparatedText(bytes) : bytes;
    }
    case ValueKind::Pair:
        return ValueToJson(row, value);
    }
    return nullptr;
}

} // namespace prnif::core
