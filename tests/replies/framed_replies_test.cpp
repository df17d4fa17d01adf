// Replies framed by '_' and ended by NUL: the payload extraction and the value pair.
#include <gtest/gtest.h>

#include "reply_test_support.h"

namespace {

// Checks how a payload is cut out of a framed reply and how two 16-bit values are read from it.
// ExtractFramedPayload copies what follows the first 0x5F, through the next NUL, into the caller's
// buffer and counts that NUL in the length. ParseFramedValuePair applies the same framing, needs a
// working buffer of its own and takes the first four payload bytes. Status 0 is success, 1 a
// missing argument, 2 a failed allocation and 6 a reply that does not fit the form.
TEST(ExtractFramedPayload, CopiesFromTheFirstFrameUpToAndIncludingItsNul) {
    const struct {
        const char* name;
        Bytes reply;
        int32_t status;
        Bytes payload; // with its NUL, checked on kBuilderOk
    } cases[] = {
        {"four bytes", {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00}, 0, {0x01, 0x02, 0x03, 0x04, 0x00}},
        {"empty payload", {0x5F, 0x00}, 0, {0x00}},
        {"stale bytes in front, bytes after the NUL", {0x78, 0x00, 0x5F, 0x61, 0x00, 0x62}, 0, {0x61, 0x00}},
        {"only the first frame counts",
         {0x78, 0x5F, 0x61, 0x62, 0x00, 0x5F, 0x31, 0x32, 0x33, 0x34, 0x00},
         0,
         {0x61, 0x62, 0x00}},
        {"a second 0x5F is payload", {0x5F, 0x5F, 0x31, 0x00}, 0, {0x5F, 0x31, 0x00}},
        {"no frame start", {0x01, 0x02, 0x03, 0x00}, 6, {}},
        {"no NUL after the frame start", {0x00, 0x5F, 0x01, 0x02}, 6, {}},
        {"frame start is the last byte", {0x00, 0x5F}, 6, {}},
        {"single byte", {0x5F}, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes reply(c.reply);
        // The buffer is as long as the reply, as the callers provide it.
        Bytes buffer(c.reply.size(), 0xEE);
        // The length starts as a nonsense value, so a successful call must have set it.
        FramedPayload payload{0xDEAD, buffer.data()};
        ASSERT_EQ(ExtractFramedPayload(reply.data(), reply.length(), &payload), c.status);
        if (c.status == 0) {
            // Fatal on mismatch, because the length is used below to form iterators into the
            // buffer.
            ASSERT_EQ(payload.length, c.payload.size());
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + payload.length), c.payload);
            // For the reply 78 00 5F 61 00 62 the payload length is 2, and the other four bytes of
            // the buffer must keep their fill.
            EXPECT_EQ(Bytes(buffer.begin() + payload.length, buffer.end()),
                      Bytes(c.reply.size() - payload.length, 0xEE));
        }
    }
}

TEST(ExtractFramedPayload, ArgumentErrors) {
    const uint8_t reply[] = {0x5F, 0x01, 0x00};
    uint8_t buffer[3] = {};
    FramedPayload payload{0, buffer};
    FramedPayload noBuffer{0, nullptr};
    EXPECT_EQ(ExtractFramedPayload(nullptr, 3, &payload), 1);
    EXPECT_EQ(ExtractFramedPayload(reply, 3, nullptr), 1);
    EXPECT_EQ(ExtractFramedPayload(reply, 3, &noBuffer), 1);
    // The array holds a complete frame, but only the given length counts. One byte cannot hold
    // both the frame start and its NUL, so 1, 0 and negative lengths all give 6.
    EXPECT_EQ(ExtractFramedPayload(reply, 1, &payload), 6);
    EXPECT_EQ(ExtractFramedPayload(reply, 0, &payload), 6);
    EXPECT_EQ(ExtractFramedPayload(reply, -5, &payload), 6);
}

// The bytes 01 02 03 04 give 0x0201 and 0x0403. Three payload bytes are refused although their NUL
// makes the extracted length four, so the NUL never serves as a value byte. Since the payload ends
// at the first zero, a pair containing a zero byte cannot be read this way: 01 00 03 04 gives 6. A
// short first frame is not skipped in favour of a complete later one.
TEST(ParseFramedValuePair, ReadsTwoLittleEndianValuesFromFourPayloadBytes) {
    const struct {
        const char* name;
        Bytes reply;
        int32_t status;
        uint16_t first; // checked on kBuilderOk
        uint16_t second;
    } cases[] = {
        {"four bytes", {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00}, 0, 0x0201, 0x0403},
        {"high bytes set", {0x5F, 0xFF, 0xFE, 0x80, 0x7F, 0x00}, 0, 0xFEFF, 0x7F80},
        {"bytes after the fourth ignored", {0x5F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00}, 0, 0x0201, 0x0403},
        {"stale bytes in front", {0x37, 0x00, 0x5F, 0x10, 0x20, 0x30, 0x40, 0x00, 0xAA}, 0, 0x2010, 0x4030},
        {"three payload bytes", {0x5F, 0x01, 0x02, 0x03, 0x00}, 6, 0, 0},
        {"payload ends at a zero byte", {0x5F, 0x01, 0x00, 0x03, 0x04, 0x00}, 6, 0, 0},
        {"first frame too short, later one ignored",
         {0x78, 0x5F, 0x61, 0x62, 0x00, 0x5F, 0x31, 0x32, 0x33, 0x34, 0x00},
         6,
         0,
         0},
        {"no NUL", {0x5F, 0x01, 0x02, 0x03, 0x04}, 6, 0, 0},
        {"no frame", {0x01, 0x02, 0x03, 0x04, 0x00}, 6, 0, 0},
        {"single byte", {0x5F}, 6, 0, 0},
        {"no byte at all", {}, 6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes reply(c.reply);
        uint16_t first = 0xEEEE;
        uint16_t second = 0xEEEE;
        ASSERT_EQ(ParseFramedValuePair(reply.data(), reply.length(), &first, &second), c.status);
        if (c.status == 0) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
        }
    }
}

// A missing output pointer is refused for either value, and a negative length counts as a
// malformed reply, not as a missing argument.
TEST(ParseFramedValuePair, ArgumentErrorsAndANegativeLength) {
    const uint8_t reply[] = {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00};
    uint16_t value = 0;
    EXPECT_EQ(ParseFramedValuePair(nullptr, 6, &value, &value), 1);
    EXPECT_EQ(ParseFramedValuePair(reply, 6, nullptr, &value), 1);
    EXPECT_EQ(ParseFramedValuePair(reply, 6, &value, nullptr), 1);
    EXPECT_EQ(ParseFramedValuePair(reply, -1, &value, &value), 6);
}

TEST(ParseFramedValuePair, NoWorkingBufferGivesStatus2AndLeavesTheOutputs) {
    const uint8_t reply[] = {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00};
    uint16_t first = 0xEEEE;
    uint16_t second = 0xEEEE;
    // Arms a single failure for the whole test binary. It must directly precede the call under
    // test, because the first nothrow array allocation after it uses it up.
    FailNextNothrowArrayAllocation();
    EXPECT_EQ(ParseFramedValuePair(reply, sizeof(reply), &first, &second), 2);
    EXPECT_EQ(first, 0xEEEE);
    EXPECT_EQ(second, 0xEEEE);
    // The failure was a one-off: the next call gets its buffer.
    EXPECT_EQ(ParseFramedValuePair(reply, sizeof(reply), &first, &second), 0);
    EXPECT_EQ(first, 0x0201);
}

} // namespace
