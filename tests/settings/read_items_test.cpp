// Each item of the settings record read on its own: the query sent, whether the
// transport is purged first, where a good answer lands, and the answers refused.
#include <gtest/gtest.h>

#include <string>

#include "engine/comu_if_set_engine.h"
#include "settings/read_interface_selection.h"
#include "settings/read_interface_settings.h"
#include "settings/read_printer.h"
#include "settings/read_single_items.h"

namespace {
using Call = FakeTransport::Call;

// Most tests select one item by its mask bit and go through the full walk, while others call a
// single read function directly to reach arguments the walk does not pass. Replies come from the
// scripted printer or straight from the transport's queue. The transport has to outlive the engine
// and the printer, so it is declared before them.
class ReadItemTest : public ::testing::Test {
protected:
    FakeTransport fake;
    PauseCounter pauses;
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    ReadPrinter printer{fake};
};

// Builds the expected content of a fixed-size text field: the text, then zeros up to the field
// size. A text as long as the field gets no terminator, as with the eighty characters of btItem1.
Bytes Text(const std::string& text, size_t fieldSize) {
    Bytes field(text.begin(), text.end());
    field.resize(fieldSize, 0x00);
    return field;
}

// One row holds a complete exchange for a single mask bit. Whatever lies outside the stored bytes
// at the given offset must keep its 0xA5 pattern, so a write that is too long or misplaced fails
// the test.
struct GoodItem {
    const char* name;
    uint32_t bit;
    Bytes query;
    Bytes reply;
    size_t offset;  // where the value lands in the record
    Bytes stored;   // the bytes it writes there
    bool purged;    // whether the transport is purged before the query
    Bytes trailing; // what is sent after the query
};

TEST_F(ReadItemTest, GoodAnswerLandsInItsFieldAndNowhereElse) {
    const std::string eighty(80, 'x');
    // Numbers are stored low byte first: 513 is 0x0201 and lands as 01 02, and 115200 is 0x1C200
    // and lands as 00 C2 01 00. Item 'I' keeps only the first character of "Zq". In item 'B' the
    // separator 0x1F is stored as a comma; its literal is split in two because the letters "cd"
    // would otherwise be taken as more hex digits of the escape.
    const GoodItem items[] = {
        {"customValue10", 0x1, query::kSelection, NumberAnswer(0x27, "10", "513"), 336, {0x01, 0x02}, false, {}},
        {"usbClass", 0x100, query::kUsbClass, NumberAnswer(0x52, "1", "3"), 4, {0x03}, true, {}},
        {"interfaceInfo",
         0x10000,
         query::kInfoDefault,
         {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00},
         0,
         {0x01, 0x02, 0x03, 0x04},
         false,
         {}},
        {"btItemI", 0x100000, query::BluetoothItem('I'), TextAnswer('I', "Zq"), 335, {'Z'}, true, {}},
        {"baudRate",
         0x1000000,
         query::kBaudRate,
         NumberAnswer(0x33, "1", "115200"),
         8,
         {0x00, 0xC2, 0x01, 0x00},
         true,
         {}},
        // The value byte of a serial item is raw: even the separator byte is a value.
        {"serialItem2", 0x2000000, query::SerialItem(2), {0x37, 0x33, '2', 0x1F, 0x1F, 0x00}, 12, {0x1F}, true, {}},
        {"serialItem3", 0x4000000, query::SerialItem(3), {0x37, 0x33, '3', 0x1F, 0x00, 0x00}, 13, {0x00}, true, {}},
        {"serialItem4", 0x8000000, query::SerialItem(4), {0x37, 0x33, '4', 0x1F, 'x', 0x00}, 14, {'x'}, true, {}},
        {"btItem0", 0x10000000, query::BluetoothItem('0'), TextAnswer('0', "hello"), 15, Text("hello", 80), true, {}},
        {"btItem1", 0x20000000, query::BluetoothItem('1'), TextAnswer('1', eighty), 95, Text(eighty, 80), true, {}},
        // Item 'A' writes only its text and NUL, leaving the rest of the field.
        {"btItemA", 0x40000000, query::BluetoothItem('A'), PartAnswer(false, 'A', "abcde"), 175, Text("abcde", 6), true,
         query::kCancel},
        {"btItemB",
         0x80000000,
         query::BluetoothItem('B'),
         TextAnswer('B', "ab\x1F"
                         "cd"),
         255,
         Text("ab,cd", 80),
         true,
         {}},
    };
    for (const GoodItem& item : items) {
        SCOPED_TRACE(item.name);
        fake.events.clear();
        printer.Answer(item.query, item.reply);
        CommunicationIFSettings settings = PatternedSettings(item.bit);
        // The expected record starts as a copy of the patterned one, mask included, and only the
        // item's own bytes are replaced.
        Bytes expected = RecordBytes(settings);
        std::copy(item.stored.begin(), item.stored.end(), expected.begin() + static_cast<long>(item.offset));

        EXPECT_EQ(ReadInterfaceSettings(engine, &settings, 0), 1);
        EXPECT_EQ(RecordBytes(settings), expected);
        std::vector<Bytes> sent{item.query};
        if (!item.trailing.empty()) {
            sent.push_back(item.trailing);
        }
        EXPECT_EQ(fake.WriteCalls(), sent);
        // This must stop the test on failure, since the next check takes the first event and an
        // empty list has none.
        ASSERT_FALSE(fake.events.empty());
        // The interface selection and the information request start with the status query; the
        // other items purge first, and do so exactly once.
        EXPECT_EQ(fake.events.front().call, item.purged ? Call::Purge : Call::GetStatus);
        EXPECT_EQ(fake.Count(Call::Purge), item.purged ? 1 : 0);
    }
}

// The result tells two kinds of refusal apart: -50 for a well-formed answer that belongs to
// another item, and -9991 for one that is malformed or out of range. A selection reply that lacks
// its NUL gives -9997 instead.
struct BadAnswer {
    const char* name;
    uint32_t bit;
    Bytes query;
    Bytes reply;
    int32_t result;
};

TEST_F(ReadItemTest, RefusedAnswerLeavesTheRecordAsItWas) {
    // Item number 260 is chosen for serial item 4 because 260 - 256 = 4: if the number were cut to
    // one byte before the comparison, this answer would pass as the right one. In the same way,
    // 65536 is the first value that no longer fits 16 bits and would be cut to 0.
    const BadAnswer cases[] = {
        {"selection of another setting", 0x1, query::kSelection, NumberAnswer(0x27, "11", "5"), -50},
        {"selection above 16 bits", 0x1, query::kSelection, NumberAnswer(0x27, "10", "65536"), -9991},
        {"selection without NUL", 0x1, query::kSelection, {0x37, 0x27, '1', '0', 0x1F, '5'}, -9997},
        {"selection malformed", 0x1, query::kSelection, {0x37, 0x27, '1', '0', 0x1E, '5', 0x00}, -9991},
        {"USB class above 16 bits", 0x100, query::kUsbClass, NumberAnswer(0x52, "1", "65536"), -9991},
        // The value limit is tested before the item number.
        {"USB class of another item and too big", 0x100, query::kUsbClass, NumberAnswer(0x52, "2", "70000"), -9991},
        {"USB class of another item", 0x100, query::kUsbClass, NumberAnswer(0x52, "2", "3"), -50},
        {"USB class under a serial header", 0x100, query::kUsbClass, NumberAnswer(0x33, "1", "3"), -9991},
        {"information payload too short", 0x10000, query::kInfoDefault, {0x5F, 0x01, 0x02, 0x03, 0x00}, -9991},
        {"information without frame", 0x10000, query::kInfoDefault, {0x01, 0x02, 0x03, 0x04, 0x00}, -9991},
        {"item I answered as item B", 0x100000, query::BluetoothItem('I'), TextAnswer('B', "x"), -50},
        {"baud rate of item 2", 0x1000000, query::kBaudRate, NumberAnswer(0x33, "2", "9600"), -50},
        {"baud rate without digits", 0x1000000, query::kBaudRate, {0x37, 0x33, '1', 0x1F, 0x00}, -9991},
        {"serial item 2 answered as 3", 0x2000000, query::SerialItem(2), {0x37, 0x33, '3', 0x1F, 0x05, 0x00}, -50},
        {"serial item 3 with two value bytes",
         0x4000000,
         query::SerialItem(3),
         {0x37, 0x33, '3', 0x1F, '1', '1', 0x00},
         -9991},
        {"serial item 4 above a byte item number",
         0x8000000,
         query::SerialItem(4),
         {0x37, 0x33, '2', '6', '0', 0x1F, 0x05, 0x00},
         -9991},
        {"item 0 answered as item 1", 0x10000000, query::BluetoothItem('0'), TextAnswer('1', "x"), -50},
        {"item 1 without NUL", 0x20000000, query::BluetoothItem('1'), {0x37, 0x4A, '1', 'x'}, -9991},
        {"item B under the part header", 0x80000000, query::BluetoothItem('B'), PartAnswer(false, 'B', "x"), -9991},
    };
    for (const BadAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        printer.Answer(c.query, c.reply);
        CommunicationIFSettings settings = PatternedSettings(c.bit);
        // The copy is taken after the mask is set, so the comparison covers the mask as well as
        // the fields.
        const Bytes before = RecordBytes(settings);
        EXPECT_EQ(ReadInterfaceSettings(engine, &settings, 0), c.result);
        EXPECT_EQ(RecordBytes(settings), before);
    }
}

TEST_F(ReadItemTest, SilentPrinterGivesNoReplyAfterFiftyPolls) {
    CommunicationIFSettings settings = PatternedSettings(0x100);
    const Bytes before = RecordBytes(settings);
    EXPECT_EQ(ReadInterfaceSettings(engine, &settings, 0), -64);
    // There is one read more than there are pauses, because the first read needs no wait before
    // it: 1 + 50 = 51.
    EXPECT_EQ(fake.Count(Call::Read), 51);
    EXPECT_EQ(pauses.Count(100), 50u);
    EXPECT_EQ(RecordBytes(settings), before);
}

TEST_F(ReadItemTest, UsbClassKeepsTheLowByteOfValuesUpTo65535) {
    // The limit check works on 16 bits but the field has 8, so 300 passes and is stored as 300 -
    // 256 = 44.
    const struct {
        const char* value;
        uint8_t stored;
    } cases[] = {{"300", 44}, {"65535", 0xFF}, {"0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        printer.Answer(query::kUsbClass, NumberAnswer(0x52, "1", c.value));
        // The start value differs from each expected one, so the row for "0" proves that a zero is
        // really written.
        uint8_t usbClass = 0xA5;
        EXPECT_EQ(ReadUsbClass(engine, &usbClass), 1);
        EXPECT_EQ(usbClass, c.stored);
    }
}

TEST_F(ReadItemTest, BluetoothByteItemTakesTheFirstCharacterOrZero) {
    printer.Answer(query::BluetoothItem('I'), TextAnswer('I', ""));
    uint8_t value = 0xA5;
    // Setting ID 357 is the one that sends the query for item 'I'. An empty text counts as a good
    // answer and still writes the byte.
    EXPECT_EQ(ReadBluetoothItem(engine, 357, &value, 1), 1);
    EXPECT_EQ(value, 0);
}

TEST_F(ReadItemTest, UnformableRequestsSendNothing) {
    // Two results are kept apart here: -9998 for a null target or a size of 0, and -9997 for an ID
    // or a size outside the accepted range. Serial IDs 90 and 97 are refused, while 94 gets as far
    // as the null check.
    uint8_t byte = 0;
    EXPECT_EQ(ReadSerialItem(engine, 90, &byte), -9997);
    EXPECT_EQ(ReadSerialItem(engine, 97, &byte), -9997);
    EXPECT_EQ(ReadSerialItem(engine, 94, nullptr), -9998);
    EXPECT_EQ(ReadBluetoothItem(engine, 350, nullptr, 80), -9998);
    EXPECT_EQ(ReadBluetoothItem(engine, 350, &byte, 0), -9998);
    // One byte more than 80, the size of the largest Bluetooth text fields in the record.
    uint8_t field[81] = {};
    EXPECT_EQ(ReadBluetoothItem(engine, 350, field, 81), -9997);
    EXPECT_EQ(ReadUsbClass(engine, nullptr), -9998);
    EXPECT_EQ(ReadBaudRate(engine, nullptr), -9998);
    EXPECT_EQ(ReadInterfaceSelection(engine, nullptr), -9998);
    EXPECT_TRUE(fake.events.empty());
    // An ID outside the interface-setting table is refused after the purge, before any send.
    EXPECT_EQ(ReadBluetoothItem(engine, 802, &byte, 1), -9997);
    EXPECT_EQ(fake.Calls(), std::vector<Call>{Call::Purge});
}

TEST_F(ReadItemTest, DetachedEngineFailsAtTheSend) {
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    // The targets are all valid, so -9998 can only come from the missing transport and not from a
    // null pointer.
    uint8_t byte = 0;
    int32_t rate = 0;
    uint16_t selection = 0;
    EXPECT_EQ(ReadUsbClass(detached, &byte), -9998);
    EXPECT_EQ(ReadBaudRate(detached, &rate), -9998);
    EXPECT_EQ(ReadSerialItem(detached, 95, &byte), -9998);
    EXPECT_EQ(ReadBluetoothItem(detached, 357, &byte, 1), -9998);
    EXPECT_EQ(ReadInterfaceSelection(detached, &selection), -9998);
}

// Customized setting 10: the reply is searched answer by answer.
TEST_F(ReadItemTest, SelectionIsFoundAmongSeveralAnswers) {
    // The reply is cut at each NUL and the pieces are tried in turn until one holds setting 10. A
    // foreign or malformed piece in front does no harm, as its verdict counts only if no later
    // piece is good.
    const struct {
        const char* name;
        Bytes reply;
        int32_t result;
        uint16_t value;
    } cases[] = {
        {"item 11 then item 10", {0x37, 0x27, '1', '1', 0x1F, '5', 0x00, 0x37, 0x27, '1', '0', 0x1F, '7', 0x00}, 1, 7},
        {"stale bytes in front", {'x', 'y', 0x00, 0x37, 0x27, '1', '0', 0x1F, '9', 0x00}, 1, 9},
        {"first of two good answers",
         {0x37, 0x27, '1', '0', 0x1F, '1', 0x00, 0x37, 0x27, '1', '0', 0x1F, '2', 0x00},
         1,
         1},
        {"bytes after the last NUL are ignored", {0x37, 0x27, '1', '0', 0x1F, '4', 0x00, 0x37, 0x27}, 1, 4},
        // The last segment's verdict decides: a malformed answer after a foreign one.
        {"foreign then malformed", {0x37, 0x27, '1', '1', 0x1F, '5', 0x00, 'z', 0x00}, -9991, 0xA5A5},
        {"malformed then foreign", {'z', 0x00, 0x37, 0x27, '1', '1', 0x1F, '5', 0x00}, -50, 0xA5A5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is queued on the transport directly, so it is there whatever query is sent.
        fake.QueueReply(c.reply);
        uint16_t value = 0xA5A5;
        EXPECT_EQ(ReadInterfaceSelection(engine, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(ReadItemTest, OneByteSelectionReplyIsReplacedByTheNextOne) {
    // A reply of a single byte is dropped and a second read is made, which explains the two reads
    // counted below.
    fake.QueueReply({0x00});
    fake.QueueReply(NumberAnswer(0x27, "10", "258"));
    uint16_t value = 0;
    EXPECT_EQ(ReadInterfaceSelection(engine, &value), 1);
    EXPECT_EQ(value, 258);
    EXPECT_EQ(fake.Count(Call::Read), 2);
    EXPECT_EQ(fake.Count(Call::Purge), 0);

    // A second reply that never comes fails the read.
    fake.events.clear();
    fake.QueueReply({0x37});
    EXPECT_EQ(ReadInterfaceSelection(engine, &value), -64);
    // The value still holds 258 from the first read, so the failed one did not touch it.
    EXPECT_EQ(value, 258);
}
} // namespace
