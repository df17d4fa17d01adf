// Converting item values between the settings file's JSON forms and bytes.
#include "settings/settings_values.h"

#include "common/hex_text.h"
#include "common/number_text.h"

namespace prnif::settings {
namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string HexText(const std::string& bytes) {
    return Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Spaces are dropped before the digits are paired, so "41 42", "4142" and "4 142" all give the two
// bytes 0x41 0x42. Other separators and an odd number of digits give nullopt; a text without
// digits gives an empty string, which is a valid result.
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
        // stoi cannot throw here, because the loop above let only hex digits through and each
        // piece has exactly two.
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// A whole number in decimal or 0x hex, as `prnif set` reads it.
std::optional<int64_t> NumberText(const std::string& text) {
    const std::optional<uint64_t> value = ParseUnsigned(text, NumberForm::DecimalOrHex);
    // A value above INT64_MAX would turn negative in the cast below, so it is refused first.
    if (!value || *value > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(*value);
}

// Control characters would make the string form hard to read and to edit;
// item B's 0x1F has its own notation.
bool PrintableText(const std::string& bytes, bool itemB) {
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up is negative and would pass for a control
        // character. As unsigned it gets through this loop and is left to IsUtf8.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && !(itemB && b == 0x1F)) || b == 0x7F) {
            return false;
        }
    }
    return IsUtf8(bytes);
}

} // namespace

// Decodes each sequence to its code point and checks that, so E2 82 AC becomes 0x02, 0x82 and then
// 0x20AC, which is accepted. An empty string is valid.
bool IsUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        uint32_t point = 0;
        if (b < 0x80) {
            ++i;
            // The lead bytes 0xC0 and 0xC1 could only begin overlong two-byte forms. Starting at
            // 0xC2 shuts them out, which is why the overlong test below looks at longer sequences
            // only.
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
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
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before the loop reads past it.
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
        // E0 80 AF decodes to 0x2F, which fits in one byte, so it is refused as overlong.
        // Surrogates and points above 0x10FFFF, which the lead byte 0xF4 can still reach, are
        // refused next.
        const bool overlong = (extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000);
        if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// A bare comma stands for the 0x1F separator, so real commas and backslashes get a backslash in
// front. The bytes 1, 0x1F, 2, comma, 3 become "1,2\,3", and DecodeItemBText turns that back into
// the same bytes.
std::string EncodeItemBText(const std::string& bytes) {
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

std::optional<std::string> DecodeItemBText(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            bytes += '\x1F';
        } else if (text[i] == '\\') {
            // Only a comma or another backslash may follow a backslash. Anything else, or a
            // backslash at the very end, fails the whole text instead of being kept literally.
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

nlohmann::json ValueToJson(const SettingsItem& item, const Value& value) {
    switch (item.kind) {
    case ItemKind::Number:
        return std::get<int64_t>(value);
    case ItemKind::Byte: {
        const int64_t byte = std::get<int64_t>(value);
        if (byte == 0 && item.section == ItemSection::Items) {
            return ""; // item I of 0: the printer holds none
        }
        // The space (0x20) is left out of this range, so it is written in hex, where it can be
        // seen.
        if (byte >= 0x21 && byte <= 0x7E) {
            return std::string(1, static_cast<char>(byte));
        }
        return HexByte(static_cast<uint8_t>(byte));
    }
    case ItemKind::Text: {
        const std::string& bytes = std::get<std::string>(value);
        const bool itemB = item.code == 'B';
        // A JSON string must be UTF-8, and nlohmann throws by default when it writes one that is
        // not. Such bytes therefore go out as {"hex": ...}, a form ValueFromJson also reads.
        if (!PrintableText(bytes, itemB)) {
            return {{"hex", HexText(bytes)}};
        }
        return itemB ? EncodeItemBText(bytes) : bytes;
    }
    }
    return nullptr;
}

// Recognises what ShownValue puts in place of a value: null when there is none, "**" when it is
// hidden. One asterisk does not count as a mask, because "*" is a proper value for a Byte item.
bool IsMaskedValue(const nlohmann::json& given) {
    if (given.is_null()) {
        return true;
    }
    if (!given.is_string()) {
        return false;
    }
    const std::string& text = given.get_ref<const std::string&>();
    return text.size() >= 2 && text.find_first_not_of('*') == std::string::npos;
}

ParsedValue ValueFromJson(const SettingsItem& item, const nlohmann::json& given) {
    const std::string rule = std::string("must be ") + item.rule;
    switch (item.kind) {
    case ItemKind::Number: {
        std::optional<int64_t> number;
        if (given.is_number_integer()) {
            number = given.get<int64_t>();
        } else if (given.is_number_unsigned()) {
            number = given.get<uint64_t>() > INT64_MAX ? -1 : static_cast<int64_t>(given.get<uint64_t>());
        } else if (given.is_string()) {
            number = NumberText(given.get<std::string>());
        }
        // A JSON number with a fraction or exponent, such as 9600.0, is a float and leaves
        // `number` unset, so it is refused like a boolean. The text "0x10" is read as 16 and must
        // meet the same limits.
        if (!number || *number < item.low || *number > item.high) {
            return {std::nullopt, rule};
        }
        return {Value{*number}, {}};
    }
    case ItemKind::Byte: {
        if (!given.is_string()) {
            return {std::nullopt, rule};
        }
        const std::string& text = given.get_ref<const std::string&>();
        if (text.empty() && item.section == ItemSection::Items) {
            return {Value{int64_t{0}}, {}};
        }
        // One character stands for itself, even a digit: "0" is the byte 0x30, while a zero byte
        // is written "0x00".
        if (text.size() == 1) {
            return {Value{static_cast<int64_t>(static_cast<unsigned char>(text[0]))}, {}};
        }
        if (text.size() == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && IsHexDigit(text[2]) &&
            IsHexDigit(text[3])) {
            return {Value{static_cast<int64_t>(std::stoi(text.substr(2), nullptr, 16))}, {}};
        }
        return {std::nullopt, rule};
    }
    case ItemKind::Text: {
        std::optional<std::string> bytes;
        if (given.is_string()) {
            bytes = item.code == 'B' ? DecodeItemBText(given.get<std::string>()) : given.get<std::string>();
            if (!bytes) {
                return {std::nullopt, "a backslash in item B's text must be followed by ',' or '\\' "
                                      "(\"\\,\" is a comma, \",\" the 0x1F separator)"};
            }
        } else if (given.is_object() && given.size() == 1 && given.contains("hex") && given["hex"].is_string()) {
            bytes = HexBytes(given["hex"].get<std::string>());
            if (!bytes) {
                return {std::nullopt, "\"hex\" must be pairs of hex digits, optionally separated by spaces"};
            }
        } else {
            return {std::nullopt, rule + ", as a string or as {\"hex\": \"41 42\"}"};
        }
        if (bytes->find('\0') != std::string::npos) {
            return {std::nullopt, "cannot hold a NUL byte"};
        }
        // The limit applies to the decoded bytes, not to what the file shows: "\," in item B
        // counts as one byte, "41 42" in hex as two, and a non-ASCII character as each of its
        // UTF-8 bytes.
        if (static_cast<int64_t>(bytes->size()) > item.high) {
            return {std::nullopt, rule + " (it has " + std::to_string(bytes->size()) + ")"};
        }
        return {Value{*bytes}, {}};
    }
    }
    return {std::nullopt, rule};
}

nlohmann::json ShownValue(const SettingsItem& item, const std::optional<Value>& value, bool reveal) {
    if (!value) {
        return nullptr;
    }
    // Hidden values all become the same two asterisks, so neither content nor length shows. A
    // missing value has already returned null, so whether the item has one stays visible without
    // `reveal`.
    if (item.section == ItemSection::BluetoothSecurity && !reveal) {
        return "**";
    }
    return ValueToJson(item, *value);
}

} // namespace prnif::settings
