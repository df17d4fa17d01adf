// The multi-part transfer of Bluetooth item 'A': one part per 0x06, ended by 0x18.
#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/simulated_printer.h"
#include "sim_test_support.h"

namespace prnif::sim {
namespace {

using testing::B;
using testing::Concat;
using testing::Exchange;
using testing::Text;
using testing::UserSetting;

const Bytes kQueryA = UserSetting(0x0E, B({'A'}));

// Builds the expected reply for one part: 37 7A, the flag, the item letter, the text and a closing
// zero. Flag 0x41 means more parts follow and 0x40 marks the last, so Part(0x40, "abc") is 37 7A
// 40 41 61 62 63 00.
Bytes Part(uint8_t flag, const std::string& text) {
    return Concat(Concat(B({0x37, 0x7A, flag, 'A'}), Text(text)), B({0}));
}

// The part size counts text bytes only, not the framing that Part adds. The state is checked on
// construction, so an empty text throws from here.
CSimulatedPrinter PrinterWithItemA(const std::string& text, uint32_t partSize) {
    PrinterState state = DefaultState();
    SetItemText(state, 'A', text);
    SimOptions options;
    options.itemAPartSize = partSize;
    return CSimulatedPrinter(state, options);
}

// 25 characters at 10 per part give 10, 10 and 5, and only the third part has the last flag.
TEST(ItemATransfer, SendsOnePartPerAcknowledgement) {
    CSimulatedPrinter printer = PrinterWithItemA("0123456789abcdefghijklmno", 10);
    EXPECT_EQ(Exchange(printer, kQueryA), Part(0x41, "0123456789"));
    EXPECT_FALSE(printer.HasPendingOutput()) << "the next part waits for 0x06";
    EXPECT_EQ(Exchange(printer, B({0x06})), Part(0x41, "abcdefghij"));
    EXPECT_EQ(Exchange(printer, B({0x06})), Part(0x40, "klmno"));
    EXPECT_TRUE(Exchange(printer, B({0x06})).empty()) << "nothing after the last part";
    EXPECT_TRUE(Exchange(printer, B({0x18})).empty());
    EXPECT_TRUE(testing::LogContains(printer, "transfer ended"));
}

TEST(ItemATransfer, ShortTextIsOneLastPart) {
    CSimulatedPrinter printer = PrinterWithItemA("abc", 32);
    EXPECT_EQ(Exchange(printer, kQueryA), Part(0x40, "abc"));
}

// The boundary case: the flag must already say last when the text fills the part exactly, or the
// host would ask for another part with nothing in it.
TEST(ItemATransfer, TextOfExactlyOnePartSizeIsOneLastPart) {
    CSimulatedPrinter printer = PrinterWithItemA("abcd", 4);
    EXPECT_EQ(Exchange(printer, kQueryA), Part(0x40, "abcd"));
}

// Every part carries at least one byte, so no printer holds an empty item
// 'A': a state with one is refused, and a write of an empty item 'A' is
// refused and keeps the text, which is then answered as before.
TEST(ItemATransfer, ThePrinterNeverHoldsAnEmptyItemA) {
    EXPECT_THROW(PrinterWithItemA("", 32), std::invalid_argument);
    CSimulatedPrinter printer = PrinterWithItemA("abc", 32);
    PrinterState empty = printer.State();
    SetItemText(empty, 'A', "");
    // The throw must leave the printer as it was; the checks below go on using it and still find
    // "abc".
    EXPECT_THROW(printer.SetState(empty), std::invalid_argument);
    Exchange(printer, testing::kEnter);
    // A write with the item letter and no text after it. The refusal sends no reply, so the log is
    // the only place it shows.
    EXPECT_TRUE(Exchange(printer, UserSetting(0x0D, B({'A'}))).empty());
    EXPECT_TRUE(testing::LogContains(printer, "refused: item A cannot be empty"));
    EXPECT_EQ(ItemText(printer.State(), 'A'), "abc");
    EXPECT_EQ(Exchange(printer, kQueryA), Part(0x40, "abc"));
}

// Sixteen characters at 4 make four parts, so three are still unsent when 0x18 arrives. The later
// 0x06 must not bring out the second.
TEST(ItemATransfer, CancelEndsTheTransferEarly) {
    CSimulatedPrinter printer = PrinterWithItemA("0123456789abcdef", 4);
    Exchange(printer, kQueryA);
    Exchange(printer, B({0x18}));
    EXPECT_TRUE(Exchange(printer, B({0x06})).empty());
    EXPECT_TRUE(testing::LogContains(printer, "0x06 outside a transfer"));
}

TEST(ItemATransfer, AnotherCommandAbandonsTheTransfer) {
    CSimulatedPrinter printer = PrinterWithItemA("0123456789abcdef", 4);
    Exchange(printer, kQueryA);
    // The USB class request is answered at once, with no part mixed into its reply. The 0x06 after
    // it then finds no transfer to continue.
    EXPECT_EQ(Exchange(printer, UserSetting(0x10, B({1}))), B({0x37, 0x52, '1', 0x1F, '1', 0x00}));
    EXPECT_TRUE(Exchange(printer, B({0x06})).empty());
    EXPECT_TRUE(testing::LogContains(printer, "abandoned"));
}

// The parts "0123" and "4567" have gone out by the second query. The answer is "0123" again, not
// the remaining "89".
TEST(ItemATransfer, AskingAgainRestartsFromTheFirstPart) {
    CSimulatedPrinter printer = PrinterWithItemA("0123456789", 4);
    Exchange(printer, kQueryA);
    Exchange(printer, B({0x06}));
    EXPECT_EQ(Exchange(printer, kQueryA), Part(0x41, "0123"));
}

} // namespace
} // namespace prnif::sim
