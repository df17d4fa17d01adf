// Writing the Bluetooth security items and single raw Bluetooth items: each
// command goes out on its own, without purge, opening command or reply.
#include <gtest/gtest.h>

#include <cstring>

#include "settings/write_bluetooth_items.h"
#include "support/fake_transport.h"
#include "support/setting_mode_bytes.h"

namespace {
using Call = FakeTransport::Call;

// The two bytes after 0x45 give the length, low byte first. They count what follows them: 0x0D,
// the item code and the value, so 3.
Bytes SecurityCommand(uint8_t code, uint8_t value) {
    return {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, code, value};
}

// The engine has a live transport and a registered progress callback, so the tests can show that
// these writes cause no purge, no read and no progress report. The record carries a different
// value in each item from R to X, which ties every command to its field.
class WriteBluetoothItemsTest : public ::testing::Test {
protected:
    WriteBluetoothItemsTest() {
        std::memset(&record, 0xAA, sizeof(record)); // btItemQ must never go out
        const uint8_t values[] = {1, 2, 3, 4, 5, 6, 7};
        // One copy fills seven fields, which relies on btItemR to btItemX being single bytes that
        // lie next to each other in the record.
        std::memcpy(&record.btItemR, values, sizeof(values));
        engine.RegisterCallback(&ProgressRecorder::Callback, &progress);
    }

    FakeTransport fake;
    PauseCounter pauses;
    ProgressRecorder progress;
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    BluetoothSecuritySettings record;
};

TEST_F(WriteBluetoothItemsTest, SecurityItemsRToXAreSentOneByOne) {
    record.btItemU = 0; // a value of 0 is sent as it is
    EXPECT_EQ(WriteBluetoothSecurity(engine, &record), 1);
    EXPECT_EQ(fake.WriteCalls(),
              (std::vector<Bytes>{SecurityCommand('R', 1), SecurityCommand('S', 2), SecurityCommand('T', 3),
                                  SecurityCommand('U', 0), SecurityCommand('V', 5), SecurityCommand('W', 6),
                                  SecurityCommand('X', 7)}));
    EXPECT_EQ(fake.Count(Call::Purge), 0);
    EXPECT_EQ(fake.Count(Call::Read), 0);
    // The callback is registered, so an empty list means that the write reports no progress at
    // all, not that nobody was listening.
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(WriteBluetoothItemsTest, FailingSecuritySendStopsTheRest) {
    // Two sends succeed and the third fails. The command for 'T' is still in the log because it
    // was attempted, but it appears only once: this status is not retried, and U to X are never
    // sent.
    fake.writes = GoodWrites(2);
    fake.writes.push_back(FailingWrite(0x80000002u));
    EXPECT_EQ(WriteBluetoothSecurity(engine, &record), -60);
    EXPECT_EQ(fake.WriteCalls(),
              (std::vector<Bytes>{SecurityCommand('R', 1), SecurityCommand('S', 2), SecurityCommand('T', 3)}));
}

TEST_F(WriteBluetoothItemsTest, SecurityWriteNeedsRecordAndTransport) {
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    EXPECT_EQ(WriteBluetoothSecurity(engine, nullptr), -9998);
    EXPECT_EQ(WriteBluetoothSecurity(detached, &record), -9998);
    EXPECT_TRUE(fake.events.empty());
}

TEST_F(WriteBluetoothItemsTest, RawItemIsSentWithItsLengthBytes) {
    // The length field is the data size plus 2, for 0x0D and the item byte. Two data bytes give 4;
    // 254 give 256, sent as 00 01; and 65533 give 65535, sent as FF FF, the largest length that
    // two bytes can hold.
    const struct {
        uint8_t item;
        Bytes data;
        Bytes header;
    } cases[] = {
        {0x31, {0x58, 0x59}, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x31}},
        {0x41, {0x00}, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x41}},
        {0x7A, Bytes(254, 0x33), {0x1D, 0x28, 0x45, 0x00, 0x01, 0x0D, 0x7A}},
        {0x42, Bytes(65533, 0x44), {0x1D, 0x28, 0x45, 0xFF, 0xFF, 0x0D, 0x42}},
    };
    for (const auto& c : cases) {
        fake.events.clear();
        EXPECT_EQ(WriteBluetoothIFItem(engine, c.item, c.data.data(), static_cast<uint32_t>(c.data.size())), 1);
        Bytes expected = c.header;
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(fake.Written(), expected);
        // Even the longest item goes out as one status query and one write.
        EXPECT_EQ(fake.Calls(), (std::vector<Call>{Call::GetStatus, Call::Write}));
    }
}

TEST_F(WriteBluetoothItemsTest, RawItemRefusesDataItCannotDescribe) {
    // With the 2 extra bytes the length would be 65536, which no longer fits the two length bytes.
    const Bytes tooLong(65534, 0x44);
    const uint8_t one = 1;
    EXPECT_EQ(WriteBluetoothIFItem(engine, 0x31, nullptr, 2), -5000);
    EXPECT_EQ(WriteBluetoothIFItem(engine, 0x31, &one, 0), -5000);
    EXPECT_EQ(WriteBluetoothIFItem(engine, 0x31, tooLong.data(), static_cast<uint32_t>(tooLong.size())), -5000);
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    // A null pointer and a size of 0 are each refused with -5000 on a connected engine, so -9998
    // here shows that the transport is checked before the data.
    EXPECT_EQ(WriteBluetoothIFItem(detached, 0x31, nullptr, 0), -9998);
    EXPECT_TRUE(fake.events.empty());
}

TEST_F(WriteBluetoothItemsTest, RawItemReturnsTheSendResult) {
    // This status is retried, unlike the one that stops the security items at once. The first try
    // and five repeats make six writes, with a pause of 500 between one and the next, and then the
    // send gives up with -71.
    fake.writes = {FailingWrite(0x8000000Bu), FailingWrite(0x8000000Bu), FailingWrite(0x8000000Bu),
                   FailingWrite(0x8000000Bu), FailingWrite(0x8000000Bu), FailingWrite(0x8000000Bu)};
    const uint8_t data[] = {0x58};
    EXPECT_EQ(WriteBluetoothIFItem(engine, 0x31, data, 1), -71);
    EXPECT_EQ(fake.Count(Call::Write), 6);
    EXPECT_EQ(pauses.Count(500), 5u);
}

} // namespace
