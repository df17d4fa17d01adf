// Parsing of sweep ranges.
#include "find/address_range.h"

#include <algorithm>
#include <vector>

#include "common/number_text.h"

namespace prnif::find {
namespace {

// Decimal without leading zeros (a dotted quad's "010" is neither 8 nor 10).
std::optional<long> Number(const std::string& text, long low, long high) {
    // The length test lets a lone "0" through, while "00" and "010" are refused.
    if (text.size() > 1 && text[0] == '0') {
        return std::nullopt;
    }
    // Both bounds must be zero or more, or the casts would turn them into huge limits.
    const std::optional<uint64_t> value =
        ParseUnsignedIn(text, static_cast<uint64_t>(low), static_cast<uint64_t>(high), NumberForm::Decimal);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<long>(*value);
}

// Empty pieces are kept: "1.2.3." gives four parts, the last one empty, and an empty text gives
// one empty part. ParseIPv4 thus sees a stray dot instead of losing it.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // For the last piece `at` is npos; npos - start is more than what is left, and substr
        // stops at the end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

} // namespace

std::optional<uint32_t> ParseIPv4(const std::string& text) {
    const std::vector<std::string> parts = Split(text, '.');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    uint32_t address = 0;
    for (const std::string& part : parts) {
        const auto octet = Number(part, 0, 255);
        if (!octet) {
            return std::nullopt;
        }
        address = (address << 8) | static_cast<uint32_t>(*octet);
    }
    return address;
}

std::string FormatIPv4(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

namespace {

// An IPv6 block or range: "[fe80::1]-[fe80::9]", "[fe80::]/64", "fe80::/64".
bool LooksLikeIPv6Range(const std::string& text) {
    if (text.rfind('[', 0) == 0) {
        const size_t close = text.find(']');
        // In "[fe80::1]-[fe80::9]" the first ']' is at 8, so `inside` is "fe80::1" and `after` is
        // "-[fe80::9]", whose '-' marks a range. Without a ']' the whole rest counts as inside.
        const std::string inside = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        const std::string after = close == std::string::npos ? std::string() : text.substr(close + 1);
        return inside.find_first_of("/-") != std::string::npos || after.find_first_of("/-") != std::string::npos;
    }
    return std::count(text.begin(), text.end(), ':') >= 2 && text.find_first_of("/-") != std::string::npos;
}

} // namespace

bool LooksLikeRange(const std::string& text) {
    if (LooksLikeIPv6Range(text)) {
        return true;
    }
    const std::string hosts = text.substr(0, text.find(':'));
    // No host name holds '/' or ','; one that starts with an IPv4 address and
    // a '-' is a range with a typo ("127.0.0.5-300", "127.0.0.5-"), not a name.
    if (hosts.find_first_of("/,") != std::string::npos) {
        return true;
    }
    // A host name such as "print-room" stays a single host, because "print" is no dotted quad.
    const size_t dash = hosts.find('-');
    return dash != std::string::npos && ParseIPv4(hosts.substr(0, dash));
}

AddressRange ParseAddressRange(const std::string& text, bool force) {
    // This has to come before the cut at the first colon, which would reduce "fe80::/64" to "fe80"
    // and then complain about its port.
    if (LooksLikeIPv6Range(text)) {
        throw CRangeError("IPv6 ranges are not swept; name single hosts (tcp:[ADDRESS]:PORT)");
    }
    AddressRange range;
    std::string hosts = text;
    if (const size_t colon = text.find(':'); colon != std::string::npos) {
        hosts = text.substr(0, colon);
        const auto port = Number(text.substr(colon + 1), 1, 65535);
        if (!port) {
            throw CRangeError("the port after \"" + hosts + ":\" must be a number from 1 to 65535, not \"" +
                              text.substr(colon + 1) + "\"");
        }
        range.port = static_cast<uint16_t>(*port);
    }
    if (hosts.find(',') != std::string::npos) {
        throw CRangeError("\"" + hosts + "\" is a list; give one range (CIDR, as in 192.168.1.0/24, or FIRST-LAST) " +
                          "or one host");
    }
    if (const size_t slash = hosts.find('/'); slash != std::string::npos) {
        const auto network = ParseIPv4(hosts.substr(0, slash));
        const auto prefix = Number(hosts.substr(slash + 1), 0, 32);
        if (!network || !prefix) {
            throw CRangeError("\"" + hosts +
                              "\" is not an IPv4 block in CIDR notation (four numbers 0-255, '/', a prefix "
                              "length 0-32, as in 192.168.1.0/24)");
        }
        // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately. A /24 gives
        // ~0u << 8, which is 0xFFFFFF00.
        const uint32_t mask = *prefix == 0 ? 0u : ~0u << (32 - *prefix);
        range.first = *network & mask;
        range.last = range.first | ~mask;
        // A /24 keeps 254 addresses and a /30 keeps 2. On a /31 or /32 the trim would put `last`
        // below `first`, so those keep all of theirs.
        if (*prefix <= 30) {
            ++range.first; // the network address
            --range.last;  // the broadcast address
        }
    } else if (const size_t dash = hosts.find('-'); dash != std::string::npos) {
        const auto first = ParseIPv4(hosts.substr(0, dash));
        const std::string lastText = hosts.substr(dash + 1);
        std::optional<uint32_t> last = ParseIPv4(lastText);
        if (first && !last) {
            if (const auto octet = Number(lastText, 0, 255)) {
                last = (*first & 0xFFFFFF00u) | static_cast<uint32_t>(*octet);
            }
        }
        if (!first || !last) {
            throw CRangeError("\"" + hosts +
                              "\" is not an IPv4 range (FIRST-LAST, as in 192.168.1.10-192.168.1.40 or "
                              "192.168.1.10-40)");
        }
        // Count() subtracts without a sign and would wrap to a huge number if `last` were below
        // `first`.
        if (*last < *first) {
            throw CRangeError("the range \"" + hosts + "\" ends before it starts");
        }
        range.first = *first;
        range.last = *last;
    } else {
        throw CRangeError("\"" + hosts + "\" is no range (give CIDR, as in 192.168.1.0/24, or FIRST-LAST)");
    }
    const uint64_t count = range.Count();
    // The hard limit is tested first, so `force` cannot lift it. A /8 trims to 16777214 addresses
    // and passes here; a /7 does not. Below that, a /16 (65534) needs no force and a /15 (131070)
    // does.
    if (count > kRangeLimit) {
        throw CRangeError("the range " + hosts + " holds " + std::to_string(count) + " addresses; at most " +
                          std::to_string(kRangeLimit) + " (a /8) can be swept");
    }
    if (count > kUnforcedRangeLimit && !force) {
        throw CRangeError("the range " + hosts + " holds " + std::to_string(count) + " addresses, more than " +
                          std::to_string(kUnforcedRangeLimit) + "; give --force to sweep it anyway");
    }
    return range;
}

} // namespace prnif::find
