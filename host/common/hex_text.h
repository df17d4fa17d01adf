// Bytes and statuses as text, the same way in the tool's output, the trace and
// the simulator's log: hex bytes, 0xNN values, quoted texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace prnif {

// "1D 28 45": two hex digits per byte, separated by spaces; one "**" in place
// of every run of bytes that `masked` flags, so that the number of hidden
// bytes does not show (a shorter `masked` leaves the rest shown).
std::string Hex(const uint8_t* bytes, size_t size, const std::vector<bool>& masked = {});
std::string Hex(const std::vector<uint8_t>& bytes);

std::string HexByte(uint8_t value);     // "0x1F"
std::string HexStatus(uint32_t status); // "0x80000003"

// The bytes as a double-quoted text; bytes outside printable ASCII, the quote
// and the backslash as \xNN.
std::string QuotedText(const std::vector<uint8_t>& bytes);

} // namespace prnif
