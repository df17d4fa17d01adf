// The shared number rule and byte formatting: what the tool, the address
// parser and the simulator's configuration accept, and how bytes are shown.
#include <gtest/gtest.h>

#include <limits>

#include "common/hex_text.h"
#include "common/number_text.h"

using namespace prnif;

namespace {

// An empty value means that the text must be refused, which keeps refusal apart from a valid 0.
struct NumberCase {
    const char* text;
    NumberForm form;
    std::optional<uint64_t> value;
};

// The whole text must be digits after an optional 0x or 0X: signs, spaces and exponents refuse it.
// 18446744073709551615 is the largest 64-bit value; one more is refused and does not wrap to 0.
TEST(NumberText, DigitsOnlyAndHexOnlyWhereTheFormAllowsIt) {
    const NumberCase cases[] = {
        {"9600", NumberForm::Decimal, 9600},
        {"0", NumberForm::Decimal, 0},
        {"0x1F", NumberForm::Decimal, std::nullopt},
        {"0x1F", NumberForm::DecimalOrHex, 0x1F},
        {"0X8000000b", NumberForm::DecimalOrHex, 0x8000000Bu},
        {"0x", NumberForm::DecimalOrHex, std::nullopt},
        {"", NumberForm::Decimal, std::nullopt},
        {"-1", NumberForm::Decimal, std::nullopt},
        {"-0", NumberForm::DecimalOrHex, std::nullopt},
        {"+5", NumberForm::Decimal, std::nullopt},
        {" 5", NumberForm::Decimal, std::nullopt},
        {"5 ", NumberForm::Decimal, std::nullopt},
        {"96OO", NumberForm::Decimal, std::nullopt},
        {"1e3", NumberForm::Decimal, std::nullopt},
        {"0x-5", NumberForm::DecimalOrHex, std::nullopt},
        {"18446744073709551615", NumberForm::Decimal, std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", NumberForm::Decimal, std::nullopt},
        {"0x10000000000000000", NumberForm::DecimalOrHex, std::nullopt},
    };
    for (const NumberCase& c : cases) {
        // The quotes make an empty text or a stray space visible in a failure.
        EXPECT_EQ(ParseUnsigned(c.text, c.form), c.value) << '"' << c.text << '"';
    }
}

TEST(NumberText, RangeIsInclusiveAndTheMessageNamesIt) {
    EXPECT_EQ(ParseUnsignedIn("1", 1, 255, NumberForm::Decimal), 1u);
    EXPECT_EQ(ParseUnsignedIn("255", 1, 255, NumberForm::Decimal), 255u);
    EXPECT_EQ(ParseUnsignedIn("0", 1, 255, NumberForm::Decimal), std::nullopt);
    // 0x100 is well formed but is 256, one above the limit, so the range alone refuses it.
    EXPECT_EQ(ParseUnsignedIn("0x100", 0, 255, NumberForm::DecimalOrHex), std::nullopt);
    EXPECT_EQ(NotAWholeNumber("baud", 1, 4000000, "fast"),
              "baud must be a whole number from 1 to 4000000, not \"fast\"");
}

TEST(HexText, BytesValuesStatusesAndQuotedTexts) {
    const std::vector<uint8_t> bytes = {0x1D, 0x28, 0x45, 0x00, 0xFF};
    EXPECT_EQ(Hex(bytes), "1D 28 45 00 FF");
    // A null pointer is accepted with length 0.
    EXPECT_EQ(Hex(nullptr, 0), "");
    // A run of hidden bytes is one "**", whatever its length.
    EXPECT_EQ(Hex(bytes.data(), bytes.size(), {false, true, true}), "1D ** 00 FF");
    // Flags go by byte position: 1D is hidden, 28 shown, and 45 00 FF form one hidden run. The
    // list may be shorter than the data, as above, where the last two bytes have no flag and are
    // shown.
    EXPECT_EQ(Hex(bytes.data(), bytes.size(), {true, false, true, true, true}), "** 28 **");
    EXPECT_EQ(HexByte(0x0A), "0x0A");
    EXPECT_EQ(HexStatus(0x80000003u), "0x80000003");
    EXPECT_EQ(HexStatus(0), "0x00000000");
    // The quote and backslash are escaped like control bytes, so a bare quote only ever ends the
    // text. Space and ~ are printed as they are, while 0x7F, just after ~, is escaped.
    EXPECT_EQ(QuotedText({'A', ' ', '"', '\\', 0x00, 0x7F, '~'}), "\"A \\x22\\x5C\\x00\\x7F~\"");
}

} // namespace
