// The network ranges `prnif find tcp:...` sweeps: an IPv4 block in CIDR
// notation (192.168.1.0/24) or a first-last range (192.168.1.10-192.168.1.40,
// or 192.168.1.10-40), with an optional :PORT.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace prnif::find {

// A range that cannot be swept; the message says why.
class CRangeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct AddressRange {
    uint32_t first = 0; // host byte order, inclusive
    uint32_t last = 0;  // inclusive
    uint16_t port = 9100;

    uint64_t Count() const { return static_cast<uint64_t>(last) - first + 1; }
    // Every address in the range lies in 127.0.0.0/8.
    bool IsLoopback() const { return (first >> 24) == 127 && (last >> 24) == 127; }
};

// Ranges above this many addresses need --force.
constexpr uint64_t kUnforcedRangeLimit = 65536;
// No range above this many addresses (a /8) is swept at all.
constexpr uint64_t kRangeLimit = 16777216;

// Whether the text after "tcp:" is meant as a range rather than one host: it
// holds a '/' or a ',' (no host name does), starts with an IPv4 address and a
// '-', or is an IPv6 block or range. ParseAddressRange then says what is
// wrong with one that is malformed.
bool LooksLikeRange(const std::string& text);

// Parses the text after "tcp:". A CIDR block leaves out its network and
// broadcast addresses when it has more than two. Throws CRangeError for a
// malformed range, and for one over kUnforcedRangeLimit addresses unless
// `force` is given (and over kRangeLimit always).
AddressRange ParseAddressRange(const std::string& text, bool force);

// Dotted-quad text of an address in host byte order.
std::string FormatIPv4(uint32_t address);
// Parses a dotted quad (four decimal numbers 0-255, no leading zeros).
std::optional<uint32_t> ParseIPv4(const std::string& text);

} // namespace prnif::find
