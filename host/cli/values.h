// Reading values from the command line and showing bytes: numbers, single
// bytes, hex strings, printable texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/hex_text.h"

namespace prnif::cli {

using Bytes = std::vector<uint8_t>;

// A whole number in decimal or with a 0x prefix, within [low, high] (low >= 0); throws
// CUsageError naming `what`.
int64_t ParseInteger(const std::string& text, int64_t low, int64_t high, const std::string& what);

// A byte given as one character ("1", "A") or as 0xNN; throws CUsageError.
uint8_t ParseByteValue(const std::string& text, const std::string& what);

// Hex digit pairs, optionally separated by spaces, ':' or '-' ("41 42", "4142",
// "41:42"); several arguments are joined. Throws CUsageError.
Bytes ParseHex(const std::vector<std::string>& parts, const std::string& what);

// A one-byte item: its character when printable, and its hex value.
std::string ShowByte(uint8_t value);

} // namespace prnif::cli
