// What the simulated printer answers to each query, and how it models user
// setting mode: setting commands apply only inside it, reads work in both.
#include <gtest/gtest.h>

#include "sim/simulated_printer.h"
#include "sim_test_support.h"

namespace prnif::sim {
namespace {

using testing::B;
using testing::Concat;
using testing::Exchange;
using testing::Text;
using testing::UserSetting;

// An empty reply means that nothing at all may become readable, which is how refused commands and
// those without an answer are expressed.
struct QueryCase {
    const char* name;
    Bytes query;
    Bytes reply;
};

class Queries : public ::testing::TestWithParam<QueryCase> {};

// Replies to the default state, in both modes.
TEST_P(Queries, AnsweredInTheReplyForm) {
    // Each pass builds its own printer, so nothing a command changes or leaves unread can reach
    // the other mode.
    for (bool inMode : {false, true}) {
        PrinterState state = DefaultState();
        state.userSettingMode = inMode;
        CSimulatedPrinter printer(state);
        EXPECT_EQ(Exchange(printer, GetParam().query), GetParam().reply) << "user setting mode " << inMode;
    }
}

// Replies that begin with 0x37 carry a second byte that goes with the kind of query, then the
// payload and a closing 0x00. Item 10 with value 2 comes back as '1', '0', 0x1F, '2', with 0x1F
// between item and value. The baud rate is sent as digits, while serial items 2 and 4 return a raw
// byte. Bluetooth replies put no 0x1F after the item; the one in item B belongs to its text.
INSTANTIATE_TEST_SUITE_P(
    DefaultState, Queries,
    ::testing::Values(
        QueryCase{"InterfaceSelection", UserSetting(0x06, B({10})), B({0x37, 0x27, '1', '0', 0x1F, '2', 0x00})},
        QueryCase{"UsbClass", UserSetting(0x10, B({1})), B({0x37, 0x52, '1', 0x1F, '1', 0x00})},
        QueryCase{"BaudRate", UserSetting(0x0C, B({1})), B({0x37, 0x33, '1', 0x1F, '3', '8', '4', '0', '0', 0x00})},
        QueryCase{"SerialItem2", UserSetting(0x0C, B({2})), B({0x37, 0x33, '2', 0x1F, 0x01, 0x00})},
        QueryCase{"SerialItem4", UserSetting(0x0C, B({4})), B({0x37, 0x33, '4', 0x1F, 0x03, 0x00})},
        QueryCase{"BluetoothItem1", UserSetting(0x0E, B({'1'})),
                  Concat(Concat(B({0x37, 0x4A, '1'}), Text("Simulated Printer")), B({0x00}))},
        QueryCase{"BluetoothItemBKeepsItsSeparator", UserSetting(0x0E, B({'B'})),
                  Concat(Concat(B({0x37, 0x4A, 'B'}), Text("b-one\x1F"
                                                           "b-two")),
                         B({0x00}))},
        QueryCase{"BluetoothItemR", UserSetting(0x0E, B({'R'})), B({0x37, 0x4A, 'R', '1', 0x00})},
        QueryCase{"InterfaceInformationO", B({0x1D, 0x49, 0x6F}), B({0x5F, 0x01, 0x02, 0x03, 0x04, 0x00})},
        QueryCase{"InterfaceInformationP", B({0x1D, 0x49, 0x70}), B({0x5F, 0x11, 0x12, 0x13, 0x14, 0x00})},
        QueryCase{"ModeChange0", B({0x10, 0x14, 0x06, 0x00, 0x00, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}),
                  B({0x37, 0x5C, '0', 0x00})},
        QueryCase{"ModeChangeUnknownModeRefused",
                  B({0x10, 0x14, 0x06, 0x00, 0x05, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}),
                  B({0x37, 0x5C, '1', 0x00})},
        QueryCase{"UnknownBluetoothItem", UserSetting(0x0E, B({'Z'})), {}},
        QueryCase{"UnknownSerialItem", UserSetting(0x0C, B({9})), {}},
        QueryCase{"UnknownCustomizedSetting", UserSetting(0x06, B({11})), {}},
        QueryCase{"UnsupportedPrinterInformation", B({0x1D, 0x49, 0x44}), {}},
        QueryCase{"OpeningStringHasNoReply", testing::kOpening, {}}, QueryCase{"LeaveHasNoReply", testing::kLeave, {}}),
    [](const auto& info) { return info.param.name; });

// Entering is not a toggle: a second enter command gets the same acknowledgement, and it takes the
// leave command to clear the flag, which it does without a reply.
TEST(UserSettingMode, EnterIsAcknowledgedAndLeaveEndsIt) {
    CSimulatedPrinter printer;
    EXPECT_EQ(Exchange(printer, testing::kEnter), B({0x37, 0x20, 0x00}));
    EXPECT_TRUE(printer.State().userSettingMode);
    EXPECT_EQ(Exchange(printer, testing::kEnter), B({0x37, 0x20, 0x00})) << "entering again is acknowledged too";
    EXPECT_TRUE(Exchange(printer, testing::kLeave).empty());
    EXPECT_FALSE(printer.State().userSettingMode);
}

// The length field is right and only the second letter differs from "IN", so the printer has to
// compare the text itself. It logs the refusal instead of replying.
TEST(UserSettingMode, EnterWithWrongTextIsIgnored) {
    CSimulatedPrinter printer;
    EXPECT_TRUE(Exchange(printer, UserSetting(0x01, Text("IM"))).empty());
    EXPECT_FALSE(printer.State().userSettingMode);
    EXPECT_TRUE(testing::LogContains(printer, "malformed"));
}

// expectedChange is applied to a default state to get the state the printer should end in, so a
// case names just the fields its command alters.
struct SettingCase {
    const char* name;
    Bytes command;
    std::function<void(PrinterState&)> expectedChange;
};

class Settings : public ::testing::TestWithParam<SettingCase> {};

// The same command goes to two fresh printers: one that never enters the mode and must log why it
// ignored the command, and one taken through enter, command and leave.
TEST_P(Settings, ApplyInsideUserSettingModeOnly) {
    const SettingCase& c = GetParam();
    CSimulatedPrinter outside;
    Exchange(outside, c.command);
    EXPECT_EQ(outside.State(), DefaultState()) << "ignored outside user setting mode";
    EXPECT_TRUE(testing::LogContains(outside, "not in user setting mode"));

    CSimulatedPrinter inside;
    Exchange(inside, testing::kEnter);
    EXPECT_TRUE(Exchange(inside, c.command).empty()) << "setting commands have no reply";
    // Leaving clears the mode flag again; the expected state is built from the default one, in
    // which the printer is outside the mode.
    Exchange(inside, testing::kLeave);
    PrinterState expected = DefaultState();
    c.expectedChange(expected);
    EXPECT_EQ(inside.State(), expected);
}

// Customized values travel as three-byte records, an item number and a 16-bit value with the low
// byte first: 10, 0x02, 0x01 sets 0x0102. The USB class is sent as a digit, from which 0x30 is
// taken in eight bits: 0x32 gives 2, and 0x00 gives 0x100 - 0x30 = 0xD0. A zero byte in item S is
// data, not an end mark, and item Z is added although the default state lacks it.
INSTANTIATE_TEST_SUITE_P(
    All, Settings,
    ::testing::Values(SettingCase{"InterfaceSelection", UserSetting(0x05, B({10, 0x02, 0x01})),
                                  [](PrinterState& s) { s.interfaceSelection = 0x0102; }},
                      SettingCase{"TwoCustomizedValues", UserSetting(0x05, B({10, 7, 0, 11, 0x34, 0x12})),
                                  [](PrinterState& s) {
                                      s.interfaceSelection = 7;
                                      s.customValues[11] = 0x1234;
                                  }},
                      SettingCase{"UsbClass", UserSetting(0x0F, B({1, 0x32})), [](PrinterState& s) { s.usbClass = 2; }},
                      SettingCase{"UsbClassWrapsToEightBits", UserSetting(0x0F, B({1, 0x00})),
                                  [](PrinterState& s) { s.usbClass = 0xD0; }},
                      SettingCase{"BaudRate", UserSetting(0x0B, Concat(B({1}), Text("115200"))),
                                  [](PrinterState& s) { s.baudRate = 115200; }},
                      SettingCase{"SerialItem3", UserSetting(0x0B, B({3, 0x1F})),
                                  [](PrinterState& s) { s.serialItems[3] = 0x1F; }},
                      SettingCase{"BluetoothItemA", UserSetting(0x0D, Concat(B({'A'}), Text("new A"))),
                                  [](PrinterState& s) { SetItemText(s, 'A', "new A"); }},
                      SettingCase{"SecurityItemZeroByte", UserSetting(0x0D, B({'S', 0x00})),
                                  [](PrinterState& s) { s.bluetoothItems['S'] = B({0x00}); }},
                      SettingCase{"NewBluetoothItem", UserSetting(0x0D, Concat(B({'Z'}), Text("zz"))),
                                  [](PrinterState& s) { SetItemText(s, 'Z', "zz"); }}),
    [](const auto& info) { return info.param.name; });

struct MalformedCase {
    const char* name;
    Bytes command;
};

class MalformedSettings : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSettings, ChangeNothingEvenInUserSettingMode) {
    CSimulatedPrinter printer;
    Exchange(printer, testing::kEnter);
    // Taken after entering, because the flag set by the enter command is part of the state that
    // must survive the bad command.
    const PrinterState before = printer.State();
    EXPECT_TRUE(Exchange(printer, GetParam().command).empty());
    EXPECT_EQ(printer.State(), before);
    EXPECT_TRUE(testing::LogContains(printer, "!!"));
}

// Each command has a correct length field and fails on its content. 4294967296 is 2 to the power
// 32, one more than an unsigned 32-bit number can hold; 10, 1 is a customized record without its
// third byte; serial item 2 comes with no value byte.
INSTANTIATE_TEST_SUITE_P(All, MalformedSettings,
                         ::testing::Values(MalformedCase{"BaudRateNotDigits", UserSetting(0x0B, B({1, '9', 'x'}))},
                                           MalformedCase{"BaudRateTooLarge",
                                                         UserSetting(0x0B, Concat(B({1}), Text("4294967296")))},
                                           MalformedCase{"SerialItemWithoutValue", UserSetting(0x0B, B({2}))},
                                           MalformedCase{"SerialItemUnknown", UserSetting(0x0B, B({5, 1}))},
                                           MalformedCase{"CustomValuePartialRecord", UserSetting(0x05, B({10, 1}))},
                                           MalformedCase{"UsbClassWrongItem", UserSetting(0x0F, B({2, 0x31}))},
                                           MalformedCase{"UnsupportedFunction", UserSetting(0x03, B({1}))}),
                         [](const auto& info) { return info.param.name; });

// The rate is written with function 0x0B and read back with 0x0C before any leave command, so a
// written value counts at once.
TEST(UserSettingMode, ReadsSeeValuesWrittenInsideTheMode) {
    CSimulatedPrinter printer;
    Exchange(printer, testing::kEnter);
    Exchange(printer, UserSetting(0x0B, Concat(B({1}), Text("9600"))));
    EXPECT_EQ(Exchange(printer, UserSetting(0x0C, B({1}))), B({0x37, 0x33, '1', 0x1F, '9', '6', '0', '0', 0x00}));
}

} // namespace
} // namespace prnif::sim
