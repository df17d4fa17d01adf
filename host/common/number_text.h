// Whole numbers read from text: command-line values, address parameters and
// the simulator's configuration all follow the same rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace prnif {

enum class NumberForm {
    Decimal,      // digits only
    DecimalOrHex, // digits, or hex digits after "0x" or "0X"
};

// The value of `text` when it is written in `form` (no sign, no spaces, no
// octal) and fits in 64 bits; empty otherwise.
std::optional<uint64_t> ParseUnsigned(std::string_view text, NumberForm form);

// The value when `text` is a number in `form` within [low, high]; empty otherwise.
std::optional<uint64_t> ParseUnsignedIn(std::string_view text, uint64_t low, uint64_t high, NumberForm form);

// `baud must be a whole number from 1 to 4000000, not "fast"`: the message for
// a value that ParseUnsignedIn refused.
std::string NotAWholeNumber(const std::string& what, uint64_t low, uint64_t high, std::string_view text);

// The value of `text` in `form` within [low, high]; otherwise throws `Error`
// (the caller's usage or address error) with the NotAWholeNumber message.
template <class Error>
uint64_t ParseUnsignedOrThrow(std::string_view text, uint64_t low, uint64_t high, NumberForm form,
                              const std::string& what) {
    if (const std::optional<uint64_t> value = ParseUnsignedIn(text, low, high, form)) {
        return *value;
    }
    throw Error(NotAWholeNumber(what, low, high, text));
}

} // namespace prnif
