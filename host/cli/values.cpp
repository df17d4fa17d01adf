// Command-line value parsing and byte formatting.
#include "cli/values.h"

#include <cctype>

#include "cli/cli_errors.h"
#include "common/number_text.h"

namespace prnif::cli {

// Turns command-line text into numbers and bytes, and a byte back into text, reporting bad input
// as CUsageError. Integers go through the shared unsigned parser, so low and high must not be
// negative: -1 would be cast to a huge bound. ParseByteValue uses the same path for its 0xNN form.
int64_t ParseInteger(const std::string& text, int64_t low, int64_t high, const std::string& what) {
    return static_cast<int64_t>(ParseUnsignedOrThrow<CUsageError>(
        text, static_cast<uint64_t>(low), static_cast<uint64_t>(high), NumberForm::DecimalOrHex, what));
}

uint8_t ParseByteValue(const std::string& text, const std::string& what) {
    // A single character stands for its own code, even a digit: "1" gives 0x31, while "0x01" gives
    // 1.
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
    // Digits are paired only after all arguments are joined, so "4" and "1" make the one byte
    // 0x41. No digits at all pass and give an empty result.
    if (digits.size() % 2 != 0) {
        throw CUsageError(what + " has an odd number of hex digits");
    }
    Bytes bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string ShowByte(uint8_t value) {
    if (value >= 0x21 && value <= 0x7E) {
        return std::string("'") + static_cast<char>(value) + "' (" + HexByte(value) + ")";
    }
    return HexByte(value);
}

} // namespace prnif::cli
