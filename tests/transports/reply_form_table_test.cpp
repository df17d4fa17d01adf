// The reply form table against the simulated printer: every command the
// printer answers asks for a form by its bytes, and each reply is recognised
// complete at exactly its last byte; bytes no reply of that form can hold are
// refused as soon as they arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/simulated_printer.h"
#include "transports/reply_form_table.h"

using namespace prnif;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds 1D 28 45, a two-byte length, the function and its parameters. The length counts the
// function byte too: UserSetting(0x10, {1}) has a body of 2 and gives 1D 28 45 02 00 10 01.
Bytes UserSetting(uint8_t function, Bytes parameters) {
    const size_t body = parameters.size() + 1;
    // Built in one go: GCC 12 warns falsely (array-bounds) on an insert behind a
    // vector made from a brace list.
    Bytes command(5 + body);
    command[0] = 0x1D;
    command[1] = 0x28;
    command[2] = 0x45;
    // The length goes out low byte first; a body of 300 bytes would be written as 2C 01.
    command[3] = static_cast<uint8_t>(body & 0xFF);
    command[4] = static_cast<uint8_t>(body >> 8);
    command[5] = function;
    // Parameters start at index 6, behind five header bytes and the function. The vector holds 5 +
    // body bytes, so they fit exactly, and an empty list copies nothing.
    std::copy(parameters.begin(), parameters.end(), command.begin() + 6);
    return command;
}

// Only the fifth byte differs between mode changes; the rest of the sequence is fixed.
Bytes ModeChange(uint8_t mode) {
    return {0x10, 0x14, 0x06, 0x00, mode, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
}

// The form the watch derives from `command`, checked against the reply the
// printer sends for it; every shorter prefix must be incomplete.
void ExpectRecognisedAtItsLastByte(CCommandWatch& watch, const Bytes& command, const Bytes& reply) {
    watch.Begin();
    // Written in two pieces, as a partial write leaves it.
    watch.Wrote(command.data(), 1);
    // A command of one byte, such as 06, is already whole after the first write, so there is no
    // partial state to check and the second write adds nothing.
    if (command.size() > 1) {
        EXPECT_EQ(watch.Asked(), CCommandWatch::Ask::Unknown);
    }
    watch.Wrote(command.data() + 1, command.size() - 1);
    // The form is used only once the watch reports a reply, so a failure here leaves the helper
    // before any scan.
    ASSERT_EQ(watch.Asked(), CCommandWatch::Ask::Reply);
    ASSERT_FALSE(reply.empty());
    // Starts with the empty prefix and stops one byte short, so a reply of 3 bytes is scanned at
    // lengths 0, 1 and 2 before the whole is tried.
    for (size_t length = 0; length < reply.size(); ++length) {
        const ReplyScan prefix = ScanReply(watch.Form(), reply.data(), length);
        EXPECT_EQ(prefix.state, ReplyState::Incomplete) << "prefix of " << length << ": " << prefix.reason;
    }
    const ReplyScan whole = ScanReply(watch.Form(), reply.data(), reply.size());
    EXPECT_EQ(whole.state, ReplyState::Complete) << whole.reason;
    // The scan must use up the entire output. A second reply behind the first would show here as a
    // shorter length.
    EXPECT_EQ(whole.length, reply.size());
}

} // namespace

TEST(ReplyFormTable, EveryReplyOfTheSimulatedPrinterIsCompleteAtItsLastByte) {
    sim::PrinterState edges = sim::DefaultState();
    edges.usbClass = 0;
    edges.baudRate = 4294967295u; // the largest value of 32 bits
    edges.customValues[7] = 65535;
    // These raw values collide with bytes that have a role in the framing: 00 closes a reply and
    // 1F separates the item number from its value. A scan that simply stopped at the first 00
    // would end item 2 one byte early.
    edges.serialItems = {{2, 0x00}, {3, 0x1F}, {4, 0xFF}};
    // The texts cover an empty one, a single character and 80 characters. The one character of
    // item A fits in one part, so for this state the acknowledgement loop below has nothing to
    // fetch.
    sim::SetItemText(edges, '1', "");
    sim::SetItemText(edges, 'A', "x");
    sim::SetItemText(edges, 'B', std::string(80, 'b'));
    edges.interfaceInfoO = {0xFFFF, 0x0101};
    for (const sim::PrinterState& state : {sim::DefaultState(), edges}) {
        sim::SimOptions options;
        // Small parts make a longer text of item A arrive in several replies; 20 characters would
        // take three, of 7, 7 and 6.
        options.itemAPartSize = 7;
        sim::CSimulatedPrinter printer(state, options);
        std::vector<Bytes> commands = {UserSetting(0x01, {'I', 'N'}),
                                       UserSetting(0x06, {10}),
                                       UserSetting(0x10, {1}),
                                       {0x1D, 0x49, 0x6F},
                                       {0x1D, 0x49, 0x70},
                                       ModeChange(0),
                                       ModeChange(18),
                                       ModeChange(5)};
        for (const auto& [number, value] : state.customValues) {
            commands.push_back(UserSetting(0x06, {number}));
        }
        for (const auto& [item, value] : state.serialItems) {
            commands.push_back(UserSetting(0x0C, {item}));
        }
        // The baud rate answers as item 1 and has its own field in the state, so it is asked for
        // separately from the serial items.
        commands.push_back(UserSetting(0x0C, {1}));
        for (const auto& [code, text] : state.bluetoothItems) {
            // Item A answers in parts that need acknowledging, which the plain request and reply
            // of this loop cannot do.
            if (code != 'A') {
                commands.push_back(UserSetting(0x0E, {code}));
            }
        }
        CCommandWatch watch;
        for (const Bytes& command : commands) {
            SCOPED_TRACE(::testing::PrintToString(command));
            printer.Feed(command);
            // Taking the output after each command leaves the printer's queue empty, so the next
            // reply is compared on its own.
            ExpectRecognisedAtItsLastByte(watch, command, printer.TakeOutput());
        }
        // Item 'A': the request, then an acknowledgement for every part that
        // announces more, and the cancel after the last, which is not answered.
        printer.Feed(UserSetting(0x0E, {'A'}));
        Bytes part = printer.TakeOutput();
        ExpectRecognisedAtItsLastByte(watch, UserSetting(0x0E, {'A'}), part);
        // The third byte is the part flag: 41 announces another part, and the loop ends at the
        // first part without it. The size test comes first so that a short or empty output is not
        // indexed.
        while (part.size() > 2 && part[2] == 0x41) {
            printer.Feed({0x06});
            part = printer.TakeOutput();
            ExpectRecognisedAtItsLastByte(watch, {0x06}, part);
        }
        watch.Begin();
        const uint8_t cancel = 0x18;
        watch.Wrote(&cancel, 1);
        EXPECT_EQ(watch.Asked(), CCommandWatch::Ask::NoReply);
    }
}

TEST(ReplyFormTable, CommandsAreReadForWhatTheyAsk) {
    struct Case {
        const char* name;
        Bytes written;
        CCommandWatch::Ask ask;
    };
    // The length bytes show where a command ends: 03 00 means 5 + 3 = 8 bytes, so the next one
    // starts at index 8. A setting followed by one request still leaves a single reply to expect,
    // while two requests would need two forms and give Unknown.
    const Case cases[] = {
        {"a setting and leaving user setting mode",
         Bytes{0x1D, 0x28, 0x45, 0x03, 0x00, 0x0F, 0x01, 0x33, 0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54},
         CCommandWatch::Ask::NoReply},
        {"settings, then a request in the same write",
         Bytes{0x1D, 0x28, 0x45, 0x03, 0x00, 0x0F, 0x01, 0x33, 0x1D, 0x28, 0x45, 0x02, 0x00, 0x10, 0x01},
         CCommandWatch::Ask::Reply},
        {"two requests at once", Bytes{0x1D, 0x49, 0x6F, 0x1D, 0x49, 0x70}, CCommandWatch::Ask::Unknown},
        {"a function the table does not know", UserSetting(0x7E, {1}), CCommandWatch::Ask::Unknown},
        {"a request with a parameter too many", UserSetting(0x10, {1, 2}), CCommandWatch::Ask::Unknown},
        {"printer information the table does not know", Bytes{0x1D, 0x49, 0x41}, CCommandWatch::Ask::Unknown},
        {"an acknowledgement outside item A", Bytes{0x06}, CCommandWatch::Ask::Unknown},
        {"bytes of no command", Bytes{0x41, 0x42}, CCommandWatch::Ask::Unknown},
        {"a request cut short", Bytes{0x1D, 0x28, 0x45, 0x02, 0x00}, CCommandWatch::Ask::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch for each case means that no earlier item A request can give the lone 06 a
        // meaning.
        CCommandWatch watch;
        watch.Begin();
        watch.Wrote(c.written.data(), c.written.size());
        EXPECT_EQ(watch.Asked(), c.ask);
    }
}

TEST(ReplyFormTable, BytesNoReplyOfTheFormCanHoldAreRefusedAsTheyArrive) {
    struct Case {
        const char* name;
        Bytes command;
        Bytes reply;
        const char* reason;
    };
    const Bytes usb = UserSetting(0x10, {1});
    const Bytes baud = UserSetting(0x0C, {1});
    // Several replies stop before a closing 00, which shows that the refusal does not wait for the
    // end. 4294967296 is one more than 32 bits can hold. The eleven digits amount to just 1, so
    // they are refused for their number, not their value.
    const Case cases[] = {
        {"another header", usb, {0x37, 0x33}, "does not start as a USB class reply (37 52)"},
        {"noise first", usb, {0x00}, "does not start as"},
        {"another item number", usb, {0x37, 0x52, 0x32, 0x1F}, "answers item 2, not 1"},
        {"an item number above 255", usb, {0x37, 0x52, 0x32, 0x35, 0x36}, "no item number of 0 to 255"},
        {"no separator", usb, {0x37, 0x52, 0x31, 0x20}, "followed by 1F"},
        {"a value over 32 bits",
         baud,
         {0x37, 0x33, 0x31, 0x1F, '4', '2', '9', '4', '9', '6', '7', '2', '9', '6'},
         "value 4294967296"},
        {"eleven digits",
         baud,
         {0x37, 0x33, 0x31, 0x1F, '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'},
         "does not fit 32 bits"},
        {"a value without digits", usb, {0x37, 0x52, 0x31, 0x1F, 0x00}, "not decimal digits"},
        {"two value bytes", UserSetting(0x0C, {2}), {0x37, 0x33, 0x32, 0x1F, 0x01, 0x02}, "more than one byte"},
        {"another item's text", UserSetting(0x0E, {'B'}), {0x37, 0x4A, 0x31}, "answers item 31, not 42"},
        {"an empty part", UserSetting(0x0E, {'A'}), {0x37, 0x7A, 0x40, 0x41, 0x00}, "has no text"},
        {"a part without its flag", UserSetting(0x0E, {'A'}), {0x37, 0x7A, 0x42, 0x41}, "no part flag"},
        {"a frame of three bytes", Bytes{0x1D, 0x49, 0x6F}, {0x5F, 0x01, 0x02, 0x03, 0x00}, "four value bytes"},
        {"an acknowledgement that is not 37 20 00",
         UserSetting(0x01, {'I', 'N'}),
         {0x37, 0x20, 0x31},
         "is not 37 20 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCommandWatch watch;
        watch.Begin();
        watch.Wrote(c.command.data(), c.command.size());
        // Each command must be understood first, so that a refusal below can only come from the
        // reply bytes.
        ASSERT_EQ(watch.Asked(), CCommandWatch::Ask::Reply);
        const ReplyScan scan = ScanReply(watch.Form(), c.reply.data(), c.reply.size());
        EXPECT_EQ(scan.state, ReplyState::Refused);
        // Only part of the reason is compared, so the wording around it may change, but the reason
        // must still name the rule that was broken.
        EXPECT_THAT(scan.reason, ::testing::HasSubstr(c.reason));
    }
}
