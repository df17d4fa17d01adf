// Writing the serial and Bluetooth items of a settings record: sending order,
// byte streams, and the guarantee that a record with any invalid selected
// value causes no traffic at all.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "settings/write_record_settings.h"
#include "support/fake_transport.h"
#include "support/setting_mode_bytes.h"

namespace {
using Call = FakeTransport::Call;

// Zeroes the whole record first, so selectMask starts at 0 and selects nothing: each test must set
// its own mask. The values suit both writers, and a test that needs an invalid one spoils a single
// field afterwards.
CommunicationIFSettings ValidRecord() {
    CommunicationIFSettings record;
    std::memset(&record, 0, sizeof(record));
    record.baudRate = 600;
    record.serialItem2 = 2;
    record.serialItem3 = 3;
    record.serialItem4 = 1;
    std::strcpy(record.btItem0, "zero");
    std::strcpy(record.btItem1, "P1");
    std::strcpy(record.btItemA, "AB");
    std::strcpy(record.btItemB, "x,y");
    record.btItemI = 'K';
    record.customValue10 = 0x0102;
    return record;
}

// After the first three bytes comes a length, low byte first, that counts what follows it. Here
// 0x05 0x00 covers 0x0B, 0x01 and the three digits: the baud rate travels as ASCII text, so 600
// becomes 0x36 0x30 0x30. The serial items below carry one raw byte instead, with a length of 3.
const Bytes kBaud600 = {0x1D, 0x28, 0x45, 0x05, 0x00, 0x0B, 0x01, 0x36, 0x30, 0x30};
const Bytes kItem2 = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x02, 0x02};
const Bytes kItem3 = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x03, 0x03};
const Bytes kItem4 = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x04, 0x01};
// The byte after 0x0D is the item's own letter or digit in ASCII, 0x49 for 'I'. The text follows
// without a terminating NUL, so "P1" in the next command gives a length of 2 + 2 = 4.
const Bytes kBtI = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x49, 'K'};
const Bytes kBt1 = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x31, 'P', '1'};
const Bytes kBtA = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x41, 0x41, 0x42};
const Bytes kBtB = {0x1D, 0x28, 0x45, 0x05, 0x00, 0x0D, 0x42, 'x', ',', 'y'};
// customValue10 is sent low byte first: 0x0102 ends the command as 0x02 0x01.
const Bytes kSelection = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x0A, 0x02, 0x01};

using Write = int32_t (*)(CComuIFSetEngine&, const CommunicationIFSettings*);

// Member order matters: the engine is built from the address of fake and from the seam of pauses,
// so it must stay declared after them. Being last, it is also destroyed first, while the progress
// recorder registered with it still exists.
class WriteRecordTest : public ::testing::Test {
protected:
    WriteRecordTest() { engine.RegisterCallback(&ProgressRecorder::Callback, &progress); }

    FakeTransport fake;
    PauseCounter pauses;
    ProgressRecorder progress;
    CComuIFSetEngine engine{&fake, pauses.Seam()};
};

TEST_F(WriteRecordTest, SelectedItemsGoOutInBitOrderAfterTheOpeningCommand) {
    const struct {
        const char* name;
        Write write;
        uint32_t mask;
        // Lists only the item commands. The loop puts kOpeningCommand in front, as each successful
        // write must begin with it.
        std::vector<Bytes> commands;
    } cases[] = {
        {"baud rate and item 4",
         WriteSerialSettings,
         PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_4,
         {kBaud600, kItem4}},
        {"every serial item", WriteSerialSettings, 0x0F000000u, {kBaud600, kItem2, kItem3, kItem4}},
        {"other bits ignored by the serial write",
         WriteSerialSettings,
         PRNIF_SEL_ALL,
         {kBaud600, kItem2, kItem3, kItem4}},
        {"'1' and 'I' then the selection",
         WriteBluetoothSettings,
         PRNIF_SEL_BT_ITEM_1 | PRNIF_SEL_BT_ITEM_I | PRNIF_SEL_CUSTOM_VALUE_10,
         {kBtI, kBt1, kSelection}},
        {"item 'A' alone", WriteBluetoothSettings, PRNIF_SEL_BT_ITEM_A, {kBtA}},
        {"every Bluetooth item; '0' is never written",
         WriteBluetoothSettings,
         PRNIF_SEL_ALL,
         {kBtI, kBt1, kBtA, kBtB, kSelection}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fake, so without this the commands of earlier cases would still be
        // in WriteCalls().
        fake.events.clear();
        CommunicationIFSettings record = ValidRecord();
        record.selectMask = c.mask;
        // Kept for the byte comparison at the end of the case: a write must leave the caller's
        // record as it was.
        const CommunicationIFSettings before = record;
        EXPECT_EQ(c.write(engine, &record), 1);
        std::vector<Bytes> expected{kOpeningCommand};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        EXPECT_EQ(fake.WriteCalls(), expected);
        // A write that reached no transport call fails here rather than crash.
        ASSERT_FALSE(fake.Calls().empty());
        EXPECT_EQ(fake.Calls().front(), Call::Purge);
        // The writes count as successful without any reply being read from the printer.
        EXPECT_EQ(fake.Count(Call::Read), 0);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0);
    }
}

TEST_F(WriteRecordTest, HostSeesOnlyTheBatchProgress) {
    CommunicationIFSettings record = ValidRecord();
    record.selectMask = PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_4;
    EXPECT_EQ(WriteSerialSettings(engine, &record), 1);
    // The list is compared exactly, so the repeated 54 is expected too. Two items fit steps of 90
    // / 4 = 22 from 10 up to 76, then a final 100.
    EXPECT_EQ(progress.points, (std::vector<int32_t>{10, 32, 54, 54, 76, 100}));
}

// An empty mask and an invalid selected value both give -9997, while a mask holding only bits this
// writer doesn't send gives -9998.
TEST_F(WriteRecordTest, InvalidRecordCausesNoTrafficAtAll) {
    const struct {
        const char* name;
        Write write;
        uint32_t mask;
        // Breaks one field of a valid record. It is null where the mask alone causes the refusal.
        std::function<void(CommunicationIFSettings&)> spoil;
        int32_t result;
    } cases[] = {
        {"serial: nothing selected", WriteSerialSettings, 0, nullptr, -9997},
        {"serial: only the USB class bit", WriteSerialSettings, PRNIF_SEL_USB_CLASS, nullptr, -9998},
        {"serial: only Bluetooth bits", WriteSerialSettings, PRNIF_SEL_BT_ITEM_0 | PRNIF_SEL_BT_ITEM_1, nullptr, -9998},
        {"serial: baud rate 0", WriteSerialSettings, PRNIF_SEL_BAUD_RATE,
         [](CommunicationIFSettings& r) { r.baudRate = 0; }, -9997},
        {"serial: negative baud rate", WriteSerialSettings, 0x0F000000u,
         [](CommunicationIFSettings& r) { r.baudRate = -9600; }, -9997},
        {"serial: item 3 is 0 behind a valid baud rate", WriteSerialSettings,
         PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_3, [](CommunicationIFSettings& r) { r.serialItem3 = 0; }, -9997},
        {"serial: item 4 is 0", WriteSerialSettings, 0x0F000000u, [](CommunicationIFSettings& r) { r.serialItem4 = 0; },
         -9997},
        {"bluetooth: nothing selected", WriteBluetoothSettings, 0, nullptr, -9997},
        {"bluetooth: only the selection", WriteBluetoothSettings, PRNIF_SEL_CUSTOM_VALUE_10, nullptr, -9998},
        {"bluetooth: only item '0'", WriteBluetoothSettings, PRNIF_SEL_BT_ITEM_0, nullptr, -9998},
        {"bluetooth: empty item '1'", WriteBluetoothSettings, PRNIF_SEL_BT_ITEM_1,
         [](CommunicationIFSettings& r) { r.btItem1[0] = 0; }, -9997},
        {"bluetooth: item 'I' is 0", WriteBluetoothSettings, PRNIF_SEL_BT_ITEM_I | PRNIF_SEL_BT_ITEM_1,
         [](CommunicationIFSettings& r) { r.btItemI = 0; }, -9997},
        {"bluetooth: empty item 'B' after valid ones", WriteBluetoothSettings, PRNIF_SEL_ALL,
         [](CommunicationIFSettings& r) { r.btItemB[0] = 0; }, -9997},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommunicationIFSettings record = ValidRecord();
        record.selectMask = c.mask;
        // Calling an empty std::function would throw, hence the test before the call.
        if (c.spoil) {
            c.spoil(record);
        }
        EXPECT_EQ(c.write(engine, &record), c.result);
        // The fake is never cleared here, as no case may leave an event behind. One leaked event
        // would therefore fail the later cases as well.
        EXPECT_TRUE(fake.events.empty());
        EXPECT_TRUE(progress.points.empty());
    }
}

TEST_F(WriteRecordTest, MissingRecordAndMissingTransport) {
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    CommunicationIFSettings record = ValidRecord();
    for (Write write : {WriteSerialSettings, WriteBluetoothSettings}) {
        EXPECT_EQ(write(engine, nullptr), -9998);
        // Must be reset on each pass, because the first writer's turn ends with all bits set.
        record.selectMask = 0;
        // An empty selection is reported before the missing transport.
        EXPECT_EQ(write(detached, &record), -9997);
        // The record is now valid and fully selected, which leaves the null transport as the only
        // reason for -9998.
        record.selectMask = PRNIF_SEL_ALL;
        EXPECT_EQ(write(detached, &record), -9998);
    }
    EXPECT_TRUE(fake.events.empty());
}

TEST_F(WriteRecordTest, FullBluetoothFieldIsSentAsEightyBytesAndNoMore) {
    CommunicationIFSettings record = ValidRecord();
    // The writer has to stop at the field's size: a plain search for the NUL would run on into
    // btItemA and send its "AB" too.
    std::memset(record.btItem1, 'q', sizeof(record.btItem1)); // no NUL; btItemA follows directly
    record.selectMask = PRNIF_SEL_BT_ITEM_1;
    EXPECT_EQ(WriteBluetoothSettings(engine, &record), 1);
    // The length 0x52 is 82: the 80 text bytes plus 0x0D and 0x31.
    Bytes expected = {0x1D, 0x28, 0x45, 0x52, 0x00, 0x0D, 0x31};
    expected.insert(expected.end(), 80, 'q');
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kOpeningCommand, expected}));
}

TEST_F(WriteRecordTest, BatchFailureKeepsTheCommandsBeforeIt) {
    CommunicationIFSettings record = ValidRecord();
    record.selectMask = 0x0F000000u;
    // The opening command and the baud rate succeed, then the third write, item 2, fails.
    fake.writes = GoodWrites(2);
    fake.writes.push_back(FailingWrite(0x8000000Cu));
    EXPECT_EQ(WriteSerialSettings(engine, &record), -5000);
    // The failed command is still listed because it was attempted. Items 3 and 4 are selected but
    // must not be tried after it.
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kOpeningCommand, kBaud600, kItem2}));
    // Four items fit steps of 90 / 6 = 15 from 10. The progress stops at 40 and never reaches 100
    // after a failure.
    EXPECT_EQ(progress.points, (std::vector<int32_t>{10, 25, 40, 40}));
}

} // namespace
