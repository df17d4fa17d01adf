// Command-line value parsing and byte formatting.
#include "cli/values.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "cli/cli_errors.h"

namespace prnif::cli {

int64_t ParseInteger(const std::string& text, int64_t low, int64_t high, const std::string& what) {
    int base = 10;
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    int64_t value = 0;
    const char* last = digits.data() + digits.size();
    auto [end, error] = std::from_chars(digits.data(), last, value, base);
    if (digits.empty() || error != std::errc() || end != last || value < low || value > high) {
        throw CUsageError(what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                          ", not \"" + text + "\"");
    }
    return value;
}

uint8_t ParseByteValue(const std::string& text, const std::string& what) {
    if (text.size() == 1) {
        return static_cast<uint8_t>(text[0]);
    }
    if (text.size() == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return static_cast<uint8_t>(ParseInteger(text, 0, 255, what));
    }
    throw CUsageError(what + " must be one character or a byte written 0xNN, not \"" + text + "\"");
}

Bytes ParseHex(const std::vector<std::string>& parts, const std::string& what) {
    std::string digits;
    for (const std::string& part : parts) {
        for (const char c : part) {
            if (c == ' ' || c == ':' || c == '-') {
                continue;
            }
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                throw CUsageError(what + " must be hex bytes such as \"41 42\"");
            }
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        throw CUsageError(what + " has an odd number of hex digits");
    }
    Bytes bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
        if (i > 0) {
            text += ' ';
        }
        text += cell;
    }
    return text;
}

std::string HexByte(uint8_t value) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "0x%02X", value);
    return cell;
}

std::string QuotedText(const Bytes& bytes) {
    std::string text = "\"";
    char cell[8];
    for (const uint8_t b : bytes) {
        if (b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') {
            text += static_cast<char>(b);
        } else {
            std::snprintf(cell, sizeof cell, "\\x%02X", b);
            text += cell;
        }
    }
    return text + "\"";
}

std::string ShowByte(uint8_t value) {
    if (value >= 0x21 && value <= 0x7E) {
        return std::string("'") + static_cast<char>(value) + "' (" + HexByte(value) + ")";
    }
    return HexByte(value);
}

} // namespace prnif::cli
