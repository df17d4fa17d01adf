// The raw read of one Bluetooth item: the output-buffer contract, the header sizes
// and the acknowledgement after item 'A'.
#include <gtest/gtest.h>

#include "engine/comu_if_set_engine.h"
#include "settings/read_bluetooth_if_item.h"
#include "settings/read_printer.h"

namespace {
using Call = FakeTransport::Call;

// Drives ReadBluetoothIFItem against a scripted connection. A test gives the printer an answer for
// the item's query, calls the read, and then compares the result, the reported length, the buffer
// and the writes recorded in the fake transport. The result is 1 on success and a negative code
// otherwise, and the codes tell apart a buffer that is too small, a malformed reply, silence and a
// refused write. The fixture's objects live for a whole test, so loops clear the recorded events
// before the next case.
class ReadRawItemTest : public ::testing::Test {
protected:
    FakeTransport fake;
    PauseCounter pauses;
    // Uses the fake and the pause counter, so it must stay declared below them: members are
    // constructed in the order of their declaration.
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    ReadPrinter printer{fake};
};

TEST_F(ReadRawItemTest, CopiesTheTextBehindItsHeader) {
    // Three bytes are skipped for an ordinary item and four for item A. The NUL is not counted and
    // needs no room: "abc" fits a capacity of 3. With a capacity of 2 the result is -5001, the
    // length still reports the 3 bytes needed, and no part of the text is copied.
    const struct {
        const char* name;
        uint8_t item;
        Bytes reply;
        uint32_t capacity;
        int32_t result;
        uint32_t length;
        Bytes buffer;
        std::vector<Bytes> sentAfterQuery;
    } cases[] = {
        {"text fits", 0x31, {0x37, 0x4A, 0x31, 'a', 'b', 'c', 0x00}, 8, 1, 3, {'a', 'b', 'c', 0, 0, 0, 0, 0}, {}},
        {"text fills the buffer", 0x31, {0x37, 0x4A, 0x31, 'a', 'b', 'c', 0x00}, 3, 1, 3, {'a', 'b', 'c'}, {}},
        {"text does not fit", 0x31, {0x37, 0x4A, 0x31, 'a', 'b', 'c', 0x00}, 2, -5001, 3, {0, 0}, {}},
        {"empty text", 0x42, {0x37, 0x4A, 0x42, 0x00}, 4, 1, 0, {0, 0, 0, 0}, {}},
        // Neither header nor item code is checked: the bytes are handed over as they came.
        {"foreign header", 0x31, {'x', 'y', 'z', 0x1F, 0x00}, 4, 1, 1, {0x1F, 0, 0, 0}, {}},
        {"item A part", 0x41, {0x37, 0x7A, 0x40, 0x41, 'a', 0x00}, 4, 1, 1, {'a', 0, 0, 0}, {query::kAck}},
        {"item A part that announces more",
         0x41,
         {0x37, 0x7A, 0x41, 0x41, 'a', 'b', 0x00},
         2,
         1,
         2,
         {'a', 'b'},
         {query::kAck}},
        {"item A part does not fit", 0x41, {0x37, 0x7A, 0x40, 0x41, 'a', 'b', 0x00}, 1, -5001, 2, {0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.events.clear();
        printer.Answer(query::BluetoothItem(c.item), c.reply);
        // The fill shows that the read itself zeroes the bytes behind the text, and the whole
        // buffer when the text does not fit.
        Bytes buffer(c.capacity, 0xA5);
        uint32_t length = 12345;
        EXPECT_EQ(ReadBluetoothIFItem(engine, c.item, buffer.data(), c.capacity, &length), c.result);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(buffer, c.buffer);
        std::vector<Bytes> sent{query::BluetoothItem(c.item)};
        // Item A is acknowledged once, even if the text did not fit or the part announces more:
        // this call reads a single part.
        sent.insert(sent.end(), c.sentAfterQuery.begin(), c.sentAfterQuery.end());
        EXPECT_EQ(fake.WriteCalls(), sent);
        // The raw read leaves pending input alone, whereas the transfer by ReadBluetoothItemA
        // begins with a purge.
        EXPECT_EQ(fake.Count(Call::Purge), 0);
    }
}

TEST_F(ReadRawItemTest, ReplyTooShortForItsHeaderIsMalformedAndReportsNoLength) {
    const struct {
        uint8_t item;
        Bytes reply;
    } cases[] = {{0x31, {0x37}}, {0x31, {0x37, 0x4A, 0x31}}, {0x41, {0x37, 0x7A, 0x40, 0x41}}};
    for (const auto& c : cases) {
        fake.events.clear();
        printer.Answer(query::BluetoothItem(c.item), c.reply);
        uint8_t buffer[16];
        std::memset(buffer, 0xA5, sizeof buffer);
        uint32_t length = 12345;
        EXPECT_EQ(ReadBluetoothIFItem(engine, c.item, buffer, sizeof buffer, &length), -9991);
        // The length keeps its old value although the buffer is zeroed, so callers must look at
        // the result before they use it.
        EXPECT_EQ(length, 12345u);
        EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(16, 0));
        EXPECT_EQ(fake.WriteCalls().size(), 1u); // no acknowledgement
    }
}

TEST_F(ReadRawItemTest, LengthPointerIsOptional) {
    printer.Answer(query::BluetoothItem('1'), TextAnswer('1', "abc"));
    uint8_t buffer[2];
    EXPECT_EQ(ReadBluetoothIFItem(engine, '1', buffer, sizeof buffer, nullptr), -5001);
    printer.Answer(query::BluetoothItem('1'), TextAnswer('1', "abc"));
    uint8_t wide[3];
    EXPECT_EQ(ReadBluetoothIFItem(engine, '1', wide, sizeof wide, nullptr), 1);
    EXPECT_EQ(Bytes(wide, wide + 3), (Bytes{'a', 'b', 'c'}));
}

TEST_F(ReadRawItemTest, AcknowledgementOutcomeDoesNotChangeTheRead) {
    printer.Answer(query::BluetoothItem('A'), PartAnswer(false, 'A', "z"));
    // The first step lets the query through; the second fails the acknowledgement, by which time
    // the text has already been received.
    fake.writes = {{}, {0x80000001u, 0u}};
    uint8_t buffer[4];
    EXPECT_EQ(ReadBluetoothIFItem(engine, 'A', buffer, sizeof buffer, nullptr), 1);
    EXPECT_EQ(fake.WriteCalls().back(), query::kAck);
}

TEST_F(ReadRawItemTest, FailuresLeaveTheBufferZeroed) {
    uint8_t buffer[4];
    uint32_t length = 7;
    // Silent printer.
    std::memset(buffer, 0xA5, sizeof buffer);
    // No answer was set up, so the read gets nothing and ends with -64.
    EXPECT_EQ(ReadBluetoothIFItem(engine, '1', buffer, sizeof buffer, &length), -64);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0));
    EXPECT_EQ(length, 7u);
    // Connection that refuses the query.
    fake.events.clear();
    fake.statuses = {0x80000002u};
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_EQ(ReadBluetoothIFItem(engine, '1', buffer, sizeof buffer, &length), -60);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0));
    EXPECT_EQ(fake.Count(Call::Read), 0);
}

TEST_F(ReadRawItemTest, MissingBufferOrTransportSendsNothing) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    uint32_t length = 7;
    EXPECT_EQ(ReadBluetoothIFItem(engine, '1', nullptr, 4, &length), -5000);
    EXPECT_EQ(ReadBluetoothIFItem(engine, '1', buffer, 0, &length), -5000);
    // These refusals come before the buffer is zeroed, unlike the failures after a query was
    // tried.
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(length, 7u);
    EXPECT_TRUE(fake.events.empty());
    // A missing transport is reported before a missing buffer.
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    EXPECT_EQ(ReadBluetoothIFItem(detached, '1', nullptr, 0, &length), -9998);
    EXPECT_EQ(ReadBluetoothIFItem(detached, '1', buffer, 4, &length), -9998);
}
} // namespace
