// Text replies, text part replies and the Bluetooth item check on top of them.
#include <gtest/gtest.h>

#include <string>

#include "reply_test_support.h"

namespace {

// Checks what the text parsers deliver, not only their status. The two parser tests walk tables of
// TextCase rows: they fill the outputs with 0xEE, parse, and compare item code, flag and the whole
// text field where the row expects status 0. The tests of CheckBluetoothItemReply build replies
// with ItemReply and mostly call it through CheckInto, which hands back the destination bytes so
// that a refused call can be seen to have copied nothing. There, 6 means that the reply could not
// be parsed and 9 that it parsed but does not belong to the command.
struct TextCase {
    const char* name;
    Bytes reply;
    int32_t status;
    uint8_t itemCode; // checked on kBuilderOk
    std::string text;
    uint8_t moreFollows; // text part replies only
};

// The 80-byte field holds the text and zero bytes behind it.
void ExpectText(const TextReply& out, const std::string& text) {
    // The text must not be longer than the field, or the unsigned subtraction wraps to a huge
    // count. For "ab" this is 2 text bytes and 78 zeros; for 80 bytes no zero is left, so a full
    // field has no NUL.
    const Bytes expected = Join({Text(text), Bytes(kReplyTextSize - text.size(), 0)});
    EXPECT_EQ(Bytes(out.text, out.text + kReplyTextSize), expected);
}

// The longest text the field takes and the first one that is too long, to pin the limit from both
// sides.
const std::string k80(80, 'x');
const std::string k81(81, 'x');

TEST(ParseTextReply, AcceptedAndRejectedForms) {
    // The header may start anywhere: in the "stale bytes" row it is found at index 1, and the text
    // ends at the first NUL, so 'z' is dropped. The literal "a\x1f" "b" is split because a hex
    // escape takes in all hex digits that follow, and 'b' is one.
    const TextCase cases[] = {
        {"empty text", {0x37, 0x4A, 0x42, 0x00}, 0, 'B', "", 0},
        {"short text", {0x37, 0x4A, 0x30, 'a', 'b', 0x00}, 0, '0', "ab", 0},
        {"behind stale bytes, later bytes ignored", {0x4A, 0x37, 0x4A, 0x49, '1', 0x00, 'z'}, 0, 'I', "1", 0},
        {"0x1F kept as it is",
         {0x37, 0x4A, 0x42, 'a', 0x1F, 'b', 0x00},
         0,
         'B',
         "a\x1f"
         "b",
         0},
        {"text of 80 bytes fills the field", Join({{0x37, 0x4A, 0x31}, Text(k80), {0x00}}), 0, '1', k80, 0},
        {"text of 81 bytes", Join({{0x37, 0x4A, 0x31}, Text(k81), {0x00}}), 6, 0, "", 0},
        {"no NUL", {0x37, 0x4A, 0x42, 'a', 'b'}, 6, 0, "", 0},
        {"ends after the item code", {0x37, 0x4A, 0x42}, 6, 0, "", 0},
        {"ends with the header", {0x37, 0x4A}, 6, 0, "", 0},
        {"other header", {0x37, 0x7A, 0x42, 0x00}, 6, 0, "", 0},
    };
    const ReplyHeader header = HeaderOf(kBluetoothItemReplyHeader);
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes reply(c.reply);
        TextReply out;
        // The fill makes the zero bytes behind the text meaningful: a parser that wrote only the
        // text would leave 0xEE there.
        std::memset(&out, 0xEE, sizeof(out));
        // Stops the test at the first wrong status, since the fields below hold nothing to compare
        // unless the reply was accepted as expected.
        ASSERT_EQ(ParseTextReply(reply.data(), reply.length(), &header, &out), c.status);
        if (c.status == 0) {
            EXPECT_EQ(out.itemCode, c.itemCode);
            ExpectText(out, c.text);
        }
    }
}

TEST(ParseTextPartReply, AcceptedAndRejectedForms) {
    // A flag byte stands between header and item code: 0x40 gives moreFollows 0, 0x41 gives 1,
    // other values are refused. Unlike a text reply, a part with empty text is malformed. In the
    // "stale bytes" row the 0x37 at index 1 is followed by another 0x37 that starts the real
    // header, so a search that skipped both after the mismatch would miss it.
    const TextCase cases[] = {
        {"last part", {0x37, 0x7A, 0x40, 0x41, 'a', 0x00}, 0, 'A', "a", 0},
        {"more parts follow", {0x37, 0x7A, 0x41, 0x41, 'a', 'b', 0x00}, 0, 'A', "ab", 1},
        {"item code is passed on", {0x37, 0x7A, 0x40, 0x42, 'c', 0x00}, 0, 'B', "c", 0},
        {"behind stale bytes", {0x7A, 0x37, 0x37, 0x7A, 0x41, 0x41, 'q', 0x00}, 0, 'A', "q", 1},
        {"part of 80 bytes", Join({{0x37, 0x7A, 0x40, 0x41}, Text(k80), {0x00}}), 0, 'A', k80, 0},
        {"part of 81 bytes", Join({{0x37, 0x7A, 0x40, 0x41}, Text(k81), {0x00}}), 6, 0, "", 0},
        {"empty text", {0x37, 0x7A, 0x40, 0x41, 0x00}, 6, 0, "", 0},
        {"flag 0x42", {0x37, 0x7A, 0x42, 0x41, 'a', 0x00}, 6, 0, "", 0},
        {"flag 0x00", {0x37, 0x7A, 0x00, 0x41, 'a', 0x00}, 6, 0, "", 0},
        {"no NUL", {0x37, 0x7A, 0x40, 0x41, 'a'}, 6, 0, "", 0},
        {"ends after the item code", {0x37, 0x7A, 0x40, 0x41}, 6, 0, "", 0},
        {"ends after the flag", {0x37, 0x7A, 0x41}, 6, 0, "", 0},
        {"ends with the header", {0x37, 0x7A}, 6, 0, "", 0},
    };
    const ReplyHeader header = HeaderOf(kBluetoothPartReplyHeader);
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes reply(c.reply);
        TextReply out;
        std::memset(&out, 0xEE, sizeof(out));
        // Neither 0 nor 1, so the parser has to store the flag for a last part too.
        uint8_t moreFollows = 0xEE;
        ASSERT_EQ(ParseTextPartReply(reply.data(), reply.length(), &header, &out, &moreFollows), c.status);
        if (c.status == 0) {
            EXPECT_EQ(out.itemCode, c.itemCode);
            EXPECT_EQ(moreFollows, c.moreFollows);
            ExpectText(out, c.text);
        }
    }
}

TEST(ParseTextPartReply, MissingFlagOutputIsABadArgument) {
    const uint8_t reply[] = {0x37, 0x7A, 0x40, 0x41, 'a', 0x00};
    const ReplyHeader header = HeaderOf(kBluetoothPartReplyHeader);
    TextReply out{};
    // The reply and the other arguments are good, so the status can only come from the null flag
    // pointer.
    EXPECT_EQ(ParseTextPartReply(reply, sizeof(reply), &header, &out, nullptr), 1);
}

// Copies the checked text into a destination of exactly `copyLength` bytes with
// guard bytes on both sides; fails the test if a guard byte changes.
int32_t CheckInto(int32_t commandId, const Bytes& replyBytes, int32_t copyLength, Bytes* copied) {
    constexpr size_t kGuard = 8;
    // For a copy length of 1 this is 17 bytes, with the destination at index 8. A negative length
    // would turn into a huge size in the cast, so the tests of bad lengths call the function
    // directly.
    Bytes destination(kGuard + static_cast<size_t>(copyLength) + kGuard, 0xA5);
    const ExactBytes reply(replyBytes);
    const int32_t status =
        CheckBluetoothItemReply(commandId, reply.data(), reply.length(), destination.data() + kGuard, copyLength);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + kGuard), Bytes(kGuard, 0xA5));
    EXPECT_EQ(Bytes(destination.end() - kGuard, destination.end()), Bytes(kGuard, 0xA5));
    // Hands back the middle part only. It still holds 0xA5 throughout if nothing was copied.
    copied->assign(destination.begin() + kGuard, destination.end() - kGuard);
    return status;
}

Bytes ItemReply(uint8_t itemCode, const std::string& text) {
    // The braces around 0 make a vector of one zero byte, the NUL that ends the text.
    return Join({{0x37, 0x4A, itemCode}, Text(text), {0}});
}

TEST(CheckBluetoothItemReply, EachReadCommandAcceptsOnlyItsOwnItemCode) {
    const struct {
        int32_t commandId;
        uint8_t itemCode;
    } items[] = {{350, '0'}, {351, '1'}, {355, 'B'}, {357, 'I'}, {359, 'Q'}, {360, 'R'},
                 {361, 'S'}, {362, 'T'}, {363, 'U'}, {364, 'V'}, {365, 'W'}, {366, 'X'}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.commandId);
        Bytes copied;
        EXPECT_EQ(CheckInto(item.commandId, ItemReply(item.itemCode, "7"), 1, &copied), 0);
        // Braces again: one element '7'. With parentheses it would be a vector of 55 zeros.
        EXPECT_EQ(copied, Bytes{'7'});
        for (const auto& other : items) {
            if (other.itemCode != item.itemCode) {
                // The reply is well formed and only its item code is foreign, hence 9 and not 6.
                // With 12 commands this covers 132 mismatched pairs.
                EXPECT_EQ(CheckInto(item.commandId, ItemReply(other.itemCode, "7"), 1, &copied), 9) << other.itemCode;
            }
        }
    }
}

TEST(CheckBluetoothItemReply, CommandsWithoutATextReplyAreRefusedAfterTheParse) {
    // The gaps between the accepted commands, the neighbours just below 350 and above 366, and the
    // negative of an accepted one.
    for (int32_t commandId : {0, 349, 352, 353, 354, 356, 358, 367, -355}) {
        SCOPED_TRACE(commandId);
        Bytes copied;
        for (uint8_t code : {'0', 'A', 'B', 'I'}) {
            EXPECT_EQ(CheckInto(commandId, ItemReply(code, "ab"), 80, &copied), 9);
        }
        // A malformed reply gives the parser's status: the reply is parsed first.
        EXPECT_EQ(CheckInto(commandId, {0x37, 0x4A, 'B', 'a'}, 80, &copied), 6);
    }
}

TEST(CheckBluetoothItemReply, CopiesTheRequestedLengthOfTheZeroFilledText) {
    const struct {
        const char* name;
        int32_t commandId;
        Bytes reply;
        int32_t copyLength;
        Bytes copied;
    } cases[] = {
        {"item B separators become commas",
         355,
         {0x37, 0x4A, 'B', 'a', 'b', 0x1F, 'c', 'd', 0x00},
         80,
         Join({Text("ab,cd"), Bytes(75, 0)})},
        {"item B with leading and trailing separators", 355,
         ItemReply('B', "\x1f"
                        "a\x1f\x1f"),
         5, Join({Text(",a,,"), {0}})},
        {"other items keep 0x1F", 350,
         ItemReply('0', "a\x1f"
                        "b"),
         4,
         Join({Text("a\x1f"
                    "b"),
               {0}})},
        {"item Q gets 16 of a longer text", 359, ItemReply('Q', "0123456789abcdefXYZ"), 16, Text("0123456789abcdef")},
        {"one-byte item, first character", 357, ItemReply('I', "35"), 1, Text("3")},
        {"one-byte item, empty text gives 0", 366, ItemReply('X', ""), 1, Bytes{0}},
        {"text of 80 bytes", 351, ItemReply('1', std::string(80, 'n')), 80, Bytes(80, 'n')},
        {"behind stale bytes", 351, Join({{0x37, 0x37, 0x4A}, Text("1ok"), {0}}), 3, Join({Text("ok"), {0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copied;
        ASSERT_EQ(CheckInto(c.commandId, c.reply, c.copyLength, &copied), 0);
        EXPECT_EQ(copied, c.copied);
    }
}

TEST(CheckBluetoothItemReply, ArgumentAndReplyErrors) {
    const Bytes good = ItemReply('B', "ab");
    uint8_t destination[80] = {};
    EXPECT_EQ(CheckBluetoothItemReply(355, nullptr, 5, destination, 80), 1);
    EXPECT_EQ(CheckBluetoothItemReply(355, good.data(), 0, destination, 80), 1);
    EXPECT_EQ(CheckBluetoothItemReply(355, good.data(), static_cast<int32_t>(good.size()), nullptr, 80), 1);
    // Copy lengths outside 1 to 80 would reach outside the text field: refused, and
    // the destination is left alone.
    for (int32_t copyLength : {0, -1, 81, 1000}) {
        SCOPED_TRACE(copyLength);
        EXPECT_EQ(CheckBluetoothItemReply(355, good.data(), static_cast<int32_t>(good.size()), destination, copyLength),
                  1);
    }
    // The array started as zeros, so a copy made before one of the refusals above would show as
    // 'a' in its first byte.
    EXPECT_EQ(Bytes(destination, destination + 80), Bytes(80, 0));
    Bytes copied;
    EXPECT_EQ(CheckInto(355, {0x37, 0x4A, 'B'}, 80, &copied), 6);                  // no text position
    EXPECT_EQ(CheckInto(355, {0x37, 0x7A, 0x40, 'B', 'a', 0x00}, 80, &copied), 6); // other header
    EXPECT_EQ(CheckInto(355, Join({{0x37, 0x4A, 'B'}, Text(k81), {0}}), 80, &copied), 6);
    // CheckInto refills copied on each call, so this looks at the reply with 81 text bytes.
    EXPECT_EQ(copied, Bytes(80, 0xA5)); // nothing copied on failure
}

} // namespace
