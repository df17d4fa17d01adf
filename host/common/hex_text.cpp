// Hex and quoted-text formatting.
#include "common/hex_text.h"

#include <cstdio>

namespace prnif {

// Formats bytes and status values as text: hex dumps with optional masking, 0x values padded with
// zeros to a fixed width, and quoted strings. The vector overload passes no mask, so it shows
// every byte.
std::string Hex(const uint8_t* bytes, size_t size, const std::vector<bool>& masked) {
    std::string text;
    text.reserve(size * 3);
    char cell[4];
    for (size_t i = 0; i < size; ++i) {
        const bool hidden = i < masked.size() && masked[i];
        // A run of hidden bytes is one "**": their number would tell a
        // secret's length.
        if (hidden && i > 0 && masked[i - 1]) {
            // For 41 42 43 44 with the middle two flagged, 42 prints "**" and 43 is skipped here,
            // before a space is added, giving "41 ** 44".
            continue;
        }
        if (i > 0) {
            text += ' ';
        }
        if (hidden) {
            text += "**";
        } else {
            std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
            text += cell;
        }
    }
    return text;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}

std::string HexByte(uint8_t value) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "0x%02X", value);
    return cell;
}

std::string HexStatus(uint32_t status) {
    char cell[16];
    std::snprintf(cell, sizeof cell, "0x%08X", static_cast<unsigned>(status));
    return cell;
}

std::string QuotedText(const std::vector<uint8_t>& bytes) {
    std::string text = "\"";
    char cell[8];
    for (const uint8_t b : bytes) {
        // Escaping the quote and backslash too keeps the text unambiguous: bytes 41 22 0A become
        // "A\x22\x0A".
        if (b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') {
            text += static_cast<char>(b);
        } else {
            std::snprintf(cell, sizeof cell, "\\x%02X", b);
            text += cell;
        }
    }
    return text + "\"";
}

} // namespace prnif
