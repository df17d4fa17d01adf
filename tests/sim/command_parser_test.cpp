// The incremental parser: every command form, commands split anywhere, and
// resynchronisation after bytes that start no command.
#include <gtest/gtest.h>

#include "sim/command_parser.h"
#include "sim_test_support.h"

namespace prnif::sim {
namespace {

using testing::B;
using testing::Concat;

// Gives a fresh parser the whole input in a single Push. The parser dies on return, so bytes it
// still holds for an unfinished command never show up in the result.
std::vector<Command> ParseAll(const Bytes& bytes) {
    CCommandParser parser;
    return parser.Push(bytes.data(), bytes.size());
}

// One parser has to live across the loop, because the start of a command is held between Push
// calls. Commands come out in the order their last bytes arrive.
std::vector<Command> ParseByteByByte(const Bytes& bytes) {
    CCommandParser parser;
    std::vector<Command> all;
    for (uint8_t b : bytes) {
        for (Command& c : parser.Push(&b, 1)) {
            all.push_back(std::move(c));
        }
    }
    return all;
}

struct FormCase {
    // Becomes the test name suffix through the lambda below, so it must be unique within the list
    // and use only characters GoogleTest allows in names.
    const char* name;
    Bytes bytes;
    CommandKind kind;
    // The byte that selects the function or value: 0x0B for BaudRate, 0x01 for EscA. Forms without
    // such a byte, such as Ack, expect 0.
    uint8_t function;
    // What follows the function byte in a user setting command. In BaudRate the length 05 00
    // counts the function byte 0B plus the four bytes 01 36 30 30 listed here.
    Bytes parameters;
};

// Inside this namespace plain testing is the simulator's own helper namespace, so GoogleTest's
// needs the leading colons.
class CommandForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(CommandForms, ParsedWholeAndByteByByte) {
    const FormCase& c = GetParam();
    for (const auto& commands : {ParseAll(c.bytes), ParseByteByByte(c.bytes)}) {
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].kind, c.kind);
        EXPECT_EQ(commands[0].function, c.function);
        EXPECT_EQ(commands[0].parameters, c.parameters);
        EXPECT_EQ(commands[0].raw, c.bytes);
    }
}

// BluetoothTextWithControlBytes carries 0x06 and 0x18, which are Ack and Cancel when they stand
// alone; within a counted command they must stay data. ModeChange18 expects no parameters, though
// raw still holds all twelve bytes.
INSTANTIATE_TEST_SUITE_P(
    All, CommandForms,
    ::testing::Values(FormCase{"Enter", testing::kEnter, CommandKind::UserSetting, 0x01, B({0x49, 0x4E})},
                      FormCase{"Leave", testing::kLeave, CommandKind::UserSetting, 0x02, B({0x4F, 0x55, 0x54})},
                      FormCase{"BaudRate", B({0x1D, 0x28, 0x45, 0x05, 0x00, 0x0B, 0x01, 0x36, 0x30, 0x30}),
                               CommandKind::UserSetting, 0x0B, B({0x01, 0x36, 0x30, 0x30})},
                      FormCase{"BluetoothTextWithControlBytes",
                               B({0x1D, 0x28, 0x45, 0x05, 0x00, 0x0D, 0x41, 0x06, 0x18, 0x10}),
                               CommandKind::UserSetting, 0x0D, B({0x41, 0x06, 0x18, 0x10})},
                      FormCase{"PrinterInformation", B({0x1D, 0x49, 0x6F}), CommandKind::PrinterInformation, 0x6F, {}},
                      FormCase{"ModeChange18",
                               B({0x10, 0x14, 0x06, 0x00, 0x12, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}),
                               CommandKind::ModeChange,
                               0x12,
                               {}},
                      FormCase{"EscS", B({0x1B, 0x53}), CommandKind::SelectStandardMode, 0, {}},
                      FormCase{"GsT", B({0x1D, 0x54, 0x00}), CommandKind::GsT, 0, {}},
                      FormCase{"EscA", B({0x1B, 0x61, 0x01}), CommandKind::Justification, 1, {}},
                      FormCase{"EscBang", B({0x1B, 0x21, 0x00}), CommandKind::PrintMode, 0, {}},
                      FormCase{"Ack", B({0x06}), CommandKind::Ack, 0, {}},
                      FormCase{"Cancel", B({0x18}), CommandKind::Cancel, 0, {}}),
    [](const auto& info) { return info.param.name; });

TEST(CommandParser, OpeningStringIsFourCommands) {
    const auto commands = ParseByteByByte(testing::kOpening);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].kind, CommandKind::SelectStandardMode);
    EXPECT_EQ(commands[1].kind, CommandKind::GsT);
    EXPECT_EQ(commands[2].kind, CommandKind::Justification);
    EXPECT_EQ(commands[3].kind, CommandKind::PrintMode);
}

TEST(CommandParser, HoldsAnIncompleteCommandUntilItsLastByte) {
    CCommandParser parser;
    const Bytes& enter = testing::kEnter;
    EXPECT_TRUE(parser.Push(enter.data(), enter.size() - 1).empty());
    EXPECT_EQ(parser.Pending(), enter.size() - 1);
    // Only the final byte is passed here, so a raw equal to the full command shows that the held
    // bytes were joined to it.
    const auto commands = parser.Push(enter.data() + enter.size() - 1, 1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].raw, enter);
    EXPECT_EQ(parser.Pending(), 0u);
}

// Bytes that start no command are skipped one by one and reported as one run;
// a prefix that turns out wrong (ESC x, GS ( F, a damaged DLE DC4) costs only
// its first byte, so a command right after it is still found.
TEST(CommandParser, ResynchronisesAfterUnknownBytes) {
    const Bytes garbage = B({0x41, 0x1B, 0x99, 0x1D, 0x28, 0x46, 0x02, 0x00, 0x61, 0x02, 0x10, 0x14, 0x07});
    for (const auto& commands :
         {ParseAll(Concat(garbage, testing::kEnter)), ParseByteByByte(Concat(garbage, testing::kEnter))}) {
        // The number of Unknown entries is left open because byte-by-byte input may report the
        // skipped bytes in several pieces. The joined bytes must still equal the garbage, in
        // order.
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands.back().kind, CommandKind::UserSetting);
        EXPECT_EQ(commands.back().raw, testing::kEnter);
        Bytes skipped;
        for (size_t i = 0; i + 1 < commands.size(); ++i) {
            EXPECT_EQ(commands[i].kind, CommandKind::Unknown);
            skipped.insert(skipped.end(), commands[i].raw.begin(), commands[i].raw.end());
        }
        EXPECT_EQ(skipped, garbage);
    }
    // Given in one Push, the thirteen garbage bytes form a single Unknown entry, and the enter
    // command makes two.
    EXPECT_EQ(ParseAll(Concat(garbage, testing::kEnter)).size(), 2u);
}

// The length counts the function byte, so zero leaves no room for one. A parser that waited for it
// would swallow the 0x06 that follows.
TEST(CommandParser, ZeroLengthUserSettingIsSkippedNotAwaited) {
    const auto commands = ParseAll(Concat(B({0x1D, 0x28, 0x45, 0x00, 0x00}), B({0x06})));
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, CommandKind::Unknown);
    EXPECT_EQ(commands[1].kind, CommandKind::Ack);
}

// The text is 0x31 plus 300 bytes, and the function byte makes 302, or 0x012E, sent low byte
// first. A parser that read only the low byte would end the command after 46.
TEST(CommandParser, LongCommandWithSixteenBitLength) {
    Bytes text(300, 'x');
    const Bytes command = testing::UserSetting(0x0D, Concat(B({0x31}), text));
    EXPECT_EQ(command[3], 0x2E);
    EXPECT_EQ(command[4], 0x01);
    const auto commands = ParseByteByByte(command);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].parameters.size(), 301u);
}

} // namespace
} // namespace prnif::sim
