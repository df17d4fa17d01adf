// Number replies (decimal value) and byte replies (one raw value byte).
#include <gtest/gtest.h>

#include "reply_test_support.h"

namespace {

// Runs two reply parsers through one table-driven helper. Both expect a two-byte header, a decimal
// item number, the separator 0x1F, a value and a NUL, and both fill a NumberReply. They differ in
// the value: ParseNumberReply reads decimal digits, ParseByteReply takes exactly one raw byte.
// Each test passes its parser and header to the helper, which compares the status and, on success,
// the item number and value.
struct NumberCase {
    const char* name;
    Bytes reply;
    int32_t status;
    uint8_t itemNumber; // checked on kBuilderOk
    uint32_t value;
};

// The header is taken as a reference to an array of two, which keeps its size known where a
// pointer would lose it. Both parsers must share the signature of ParseNumberReply.
void ExpectNumberCases(decltype(&ParseNumberReply) parse, const uint8_t (&headerBytes)[2],
                       std::initializer_list<NumberCase> cases) {
    const ReplyHeader header = HeaderOf(headerBytes);
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes reply(c.reply);
        NumberReply out{0xEE, 0xEEEEEEEE};
        // A wrong status ends this helper, so the remaining cases of the list are not run.
        ASSERT_EQ(parse(reply.data(), reply.length(), &header, &out), c.status);
        if (c.status == 0) {
            EXPECT_EQ(out.itemNumber, c.itemNumber);
            EXPECT_EQ(out.value, c.value);
        }
    }
}

// In 37 27 31 30 1F 35 00 the digits 31 30 give item 10 and 35 gives value 5. The two numbers
// treat overflow differently: item 256 is refused because the item must fit in eight bits, while a
// value of 2^32 is accepted as 0. The NUL must directly follow the value digits, so a reply cut
// off after them is refused.
TEST(ParseNumberReply, AcceptedAndRejectedForms) {
    ExpectNumberCases(
        ParseNumberReply, kCustomValueReplyHeader,
        {
            {"item 10 value 5", {0x37, 0x27, 0x31, 0x30, 0x1F, 0x35, 0x00}, 0, 10, 5},
            {"behind stale bytes", {0x37, 0x31, 0x27, 0x00, 0x37, 0x27, 0x31, 0x30, 0x1F, 0x35, 0x00}, 0, 10, 5},
            {"first of two answers", {0x37, 0x27, 0x31, 0x1F, 0x32, 0x00, 0x37, 0x27, 0x33, 0x1F, 0x34, 0x00}, 0, 1, 2},
            {"bytes after the NUL ignored", {0x37, 0x27, 0x31, 0x1F, 0x32, 0x00, 0x1F, 0x41}, 0, 1, 2},
            {"item 255", {0x37, 0x27, 0x32, 0x35, 0x35, 0x1F, 0x30, 0x00}, 0, 255, 0},
            {"item with leading zeros", {0x37, 0x27, 0x30, 0x31, 0x30, 0x1F, 0x39, 0x00}, 0, 10, 9},
            {"largest value", Join({{0x37, 0x27, 0x31, 0x1F}, Text("4294967295"), {0x00}}), 0, 1, 4294967295u},
            {"2^32 wraps to 0", Join({{0x37, 0x27, 0x31, 0x1F}, Text("4294967296"), {0x00}}), 0, 1, 0},
            {"item 256", {0x37, 0x27, 0x32, 0x35, 0x36, 0x1F, 0x30, 0x00}, 6, 0, 0},
            {"item without digits", {0x37, 0x27, 0x1F, 0x35, 0x00}, 6, 0, 0},
            {"item not followed by 0x1F", {0x37, 0x27, 0x31, 0x20, 0x35, 0x00}, 6, 0, 0},
            {"value without digits", {0x37, 0x27, 0x31, 0x1F, 0x00}, 6, 0, 0},
            {"value followed by a second 0x1F", {0x37, 0x27, 0x31, 0x1F, 0x35, 0x1F, 0x00}, 6, 0, 0},
            {"value followed by a letter", {0x37, 0x27, 0x31, 0x1F, 0x35, 0x41, 0x00}, 6, 0, 0},
            {"ends after the item digits", {0x37, 0x27, 0x31}, 6, 0, 0},
            {"ends after the separator", {0x37, 0x27, 0x31, 0x1F}, 6, 0, 0},
            {"ends after the value digits", {0x37, 0x27, 0x31, 0x1F, 0x35}, 6, 0, 0},
            {"ends with the header", {0x00, 0x37, 0x27}, 6, 0, 0},
            {"other header", {0x37, 0x52, 0x31, 0x1F, 0x35, 0x00}, 6, 0, 0},
        });
}

// The value is found by position, not by content: right after the separator, 0x00 and 0x1F are
// ordinary values, and the NUL is expected one byte later. The digit 0x31 therefore yields 49, not
// 1, and two bytes before the NUL are refused. 0xFF must come out as 255, without sign extension.
TEST(ParseByteReply, AcceptedAndRejectedForms) {
    ExpectNumberCases(ParseByteReply, kSerialReplyHeader,
                      {
                          {"value byte 0", {0x37, 0x33, 0x32, 0x1F, 0x00, 0x00}, 0, 2, 0},
                          {"value byte 0x1F", {0x37, 0x33, 0x33, 0x1F, 0x1F, 0x00}, 0, 3, 0x1F},
                          {"value byte 0xFF widened without sign", {0x37, 0x33, 0x34, 0x1F, 0xFF, 0x00}, 0, 4, 0xFF},
                          {"a digit is a raw byte too", {0x37, 0x33, 0x32, 0x1F, 0x31, 0x00}, 0, 2, 0x31},
                          {"behind stale bytes", {0x37, 0x00, 0x37, 0x33, 0x32, 0x1F, 0x05, 0x00, 0x99}, 0, 2, 5},
                          {"two value bytes", {0x37, 0x33, 0x32, 0x1F, 0x31, 0x31, 0x00}, 6, 0, 0},
                          {"no value byte", {0x37, 0x33, 0x32, 0x1F}, 6, 0, 0},
                          {"no NUL after the value byte", {0x37, 0x33, 0x32, 0x1F, 0x05}, 6, 0, 0},
                          {"item 256", {0x37, 0x33, 0x32, 0x35, 0x36, 0x1F, 0x05, 0x00}, 6, 0, 0},
                          {"item without digits", {0x37, 0x33, 0x1F, 0x05, 0x00}, 6, 0, 0},
                          {"ends with the header", {0x37, 0x33}, 6, 0, 0},
                      });
}

} // namespace
