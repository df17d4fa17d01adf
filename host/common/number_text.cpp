// Parsing whole numbers from text.
#include "common/number_text.h"

#include <charconv>

namespace prnif {

// Parses whole numbers strictly and words the refusal. ParseUnsignedIn adds an inclusive range to
// ParseUnsigned, and both return empty on failure, which leaves the choice of error to the caller.
std::optional<uint64_t> ParseUnsigned(std::string_view text, NumberForm form) {
    int base = 10;
    // A bare "0x" is too short for the prefix, so it is read as decimal and refused at the 'x'.
    // "010" is ten.
    if (form == NumberForm::DecimalOrHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // On an unsigned type from_chars takes digits only: no sign, no spaces.
    uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value, base);
    // Comparing end with last refuses trailing text such as "12a"; error covers values beyond 64
    // bits.
    if (text.empty() || error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> ParseUnsignedIn(std::string_view text, uint64_t low, uint64_t high, NumberForm form) {
    const std::optional<uint64_t> value = ParseUnsigned(text, form);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::string NotAWholeNumber(const std::string& what, uint64_t low, uint64_t high, std::string_view text) {
    return what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
           std::string(text) + "\"";
}

} // namespace prnif
