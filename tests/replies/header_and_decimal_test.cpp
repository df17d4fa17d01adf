// The header search and the decimal reader under the header-framed replies.
#include <gtest/gtest.h>

#include "reply_test_support.h"

namespace {

// Tests the two building blocks for replies that start with a header: finding the header and
// reading a decimal number. FindReplyHeader reports the index just past the first match, which is
// where reading would continue. ParseDecimal works on such a position and moves it past the digits
// it consumed. The tables hold accepted and rejected input, and separate tests cover missing
// arguments.
struct HeaderCase {
    const char* name;
    Bytes reply;
    Bytes header;
    int32_t status;
    int32_t afterHeader; // checked on kBuilderOk
};

// A mismatch may only advance the search by one byte: in 37 37 27 the match starts at index 1,
// giving 3, and skipping both compared bytes would miss it. Headers under two bytes give 4 even
// where their byte occurs in the reply, while a header that is not found gives 6.
TEST(FindReplyHeader, FindsTheFirstHeaderOrReportsWhyNot) {
    const HeaderCase cases[] = {
        {"at the start", {0x37, 0x27, 0x31}, {0x37, 0x27}, 0, 2},
        {"behind stale bytes", {0x00, 0x37, 0x01, 0x27, 0x37, 0x27, 0x31}, {0x37, 0x27}, 0, 6},
        {"overlapping first byte", {0x37, 0x37, 0x27}, {0x37, 0x27}, 0, 3},
        {"first of two", {0x37, 0x27, 0x35, 0x37, 0x27}, {0x37, 0x27}, 0, 2},
        {"reply is exactly the header", {0x37, 0x27}, {0x37, 0x27}, 0, 2},
        {"three-byte header", {0x09, 0x37, 0x4A, 0x42, 0x00}, {0x37, 0x4A, 0x42}, 0, 4},
        {"absent", {0x37, 0x28, 0x27, 0x37}, {0x37, 0x27}, 6, 0},
        {"only half of it at the end", {0x31, 0x37}, {0x37, 0x27}, 6, 0},
        {"header longer than reply", {0x37}, {0x37, 0x27}, 6, 0},
        {"header of one byte", {0x37, 0x27, 0x31}, {0x37}, 4, 0},
        {"empty header", {0x37, 0x27, 0x31}, {}, 4, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes reply(c.reply);
        const ExactBytes headerBytes(c.header);
        const ReplyHeader header{static_cast<int32_t>(c.header.size()), headerBytes.data()};
        int32_t after = -1;
        EXPECT_EQ(FindReplyHeader(reply.data(), reply.length(), &header, &after), c.status);
        if (c.status == 0) {
            EXPECT_EQ(after, c.afterHeader);
        }
    }
}

TEST(FindReplyHeader, MissingArgumentsComeFirst) {
    const uint8_t reply[] = {0x37, 0x27};
    const ReplyHeader header = HeaderOf(kCustomValueReplyHeader);
    const ReplyHeader noBytes{2, nullptr};
    const ReplyHeader tooShort{1, kCustomValueReplyHeader};
    int32_t after = 0;
    EXPECT_EQ(FindReplyHeader(nullptr, 2, &header, &after), 1);
    EXPECT_EQ(FindReplyHeader(reply, 0, &header, &after), 1);
    EXPECT_EQ(FindReplyHeader(reply, -1, &header, &after), 1);
    EXPECT_EQ(FindReplyHeader(reply, 2, nullptr, &after), 1);
    EXPECT_EQ(FindReplyHeader(reply, 2, &noBytes, &after), 1);
    EXPECT_EQ(FindReplyHeader(reply, 2, &header, nullptr), 1);
    // Both the empty reply and the one-byte header are wrong here. Status 1 shows that the
    // argument check precedes the header length check.
    EXPECT_EQ(FindReplyHeader(reply, 0, &tooShort, &after), 1);
}

// An end equal to the start means no digit was read. The value alone cannot show this, since "0"
// also yields 0 but moves the position to 1.
struct DecimalCase {
    const char* text;
    int32_t length; // -1: the whole text
    int32_t start;
    uint32_t value;
    int32_t end;
};

// Overflow is not reported: the value wraps while all the digits are still consumed. For
// 99999999999, taking away 23 times 2^32 leaves 1215752191, with the position at 11.
TEST(ParseDecimal, ReadsDigitsUpToTheFirstNonDigitOrTheEnd) {
    const DecimalCase cases[] = {
        {"123", -1, 0, 123, 3},
        {"0", -1, 0, 0, 1},
        {"007", -1, 0, 7, 3},
        {"12\x1f", -1, 0, 12, 2},
        {"12a3", -1, 0, 12, 2},
        {"/9:", -1, 0, 0, 0}, // '/' and ':' border the digits
        {"/9:", -1, 1, 9, 2},
        {"a12", -1, 0, 0, 0}, // no digit: position unchanged
        {"a12", -1, 1, 12, 3},
        {"123", 2, 0, 12, 2}, // stops at the length
        {"123", -1, 3, 0, 3}, // starting at the end reads nothing
        {"", -1, 0, 0, 0},
        {"4294967295", -1, 0, 4294967295u, 10},
        {"4294967296", -1, 0, 0, 10},            // 2^32 wraps to 0
        {"99999999999", -1, 0, 1215752191u, 11}, // modulo 2^32
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes text = Text(c.text);
        // A given length cuts the text short, so "123" with length 2 must read as 12 without using
        // the third digit.
        const ExactBytes bytes(text, c.length < 0 ? text.size() : static_cast<size_t>(c.length));
        int32_t position = c.start;
        EXPECT_EQ(ParseDecimal(bytes.data(), bytes.length(), &position), c.value);
        EXPECT_EQ(position, c.end);
    }
}

TEST(ParseDecimal, MissingArgumentsOrANegativePositionReadNothing) {
    const uint8_t digits[] = {'4', '2'};
    int32_t position = 0;
    EXPECT_EQ(ParseDecimal(nullptr, 2, &position), 0u);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(ParseDecimal(digits, 2, nullptr), 0u);
    // A negative position is left as it is, not reset to the start.
    position = -1;
    EXPECT_EQ(ParseDecimal(digits, 2, &position), 0u);
    EXPECT_EQ(position, -1);
}

} // namespace
