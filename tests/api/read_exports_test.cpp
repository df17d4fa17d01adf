// The read exports: argument tests, and one read of each through a handle.
#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "settings/read_printer.h"

namespace {
using Call = FakeTransport::Call;

// Gives each test a fresh handle over a fake transport, with the engine's pauses routed to a
// counter before any read starts. Member order matters: fake and pauses come before handle because
// the constructor passes them to the engine, and the destructor body finalizes the handle while
// both still exist. Tests script replies through printer, which works on the same fake.
class ReadExportsTest : public ::testing::Test {
protected:
    ReadExportsTest() : handle(Initialize(&fake)) { EngineFromHandle(handle)->pauseSeam = pauses.Seam(); }
    ~ReadExportsTest() override { Finalize(&handle); }

    FakeTransport fake;
    PauseCounter pauses;
    PrnifHandle handle;
    ReadPrinter printer{fake};
};

TEST_F(ReadExportsTest, MissingHandleOrRecordIsRefusedWithoutTraffic) {
    CommunicationIFSettings settings = PatternedSettings(0x100);
    BluetoothSecuritySettings security{};
    uint8_t buffer[8];
    uint32_t length = 0;
    EXPECT_EQ(GetCommunicationInterfaceSetting(nullptr, &settings, 0), -9998);
    EXPECT_EQ(GetCommunicationInterfaceSetting(handle, nullptr, 0), -9998);
    EXPECT_EQ(GetBluetoothSecurtySettings(nullptr, &security), -9998);
    EXPECT_EQ(GetBluetoothSecurtySettings(handle, nullptr), -9998);
    EXPECT_EQ(GetBluetoothIFSetting(nullptr, '1', buffer, sizeof buffer, &length), -9998);
    // With a valid handle, a null or zero-sized buffer has its own code, -5000, apart from the
    // -9998 of a missing handle or record.
    EXPECT_EQ(GetBluetoothIFSetting(handle, '1', nullptr, sizeof buffer, &length), -5000);
    EXPECT_EQ(GetBluetoothIFSetting(handle, '1', buffer, 0, &length), -5000);
    // Cleared last because the calls above need a mask that selects something; an empty selection
    // is a bad request, -9997.
    settings.selectMask = 0;
    EXPECT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), -9997);
    EXPECT_TRUE(fake.events.empty());
}

// Every other argument is valid here, so the absent transport alone causes each -9998.
TEST_F(ReadExportsTest, HandleWithoutTransportFailsEveryRead) {
    PrnifHandle detached = Initialize(nullptr);
    CommunicationIFSettings settings = PatternedSettings(0x100);
    BluetoothSecuritySettings security{};
    uint8_t buffer[8];
    EXPECT_EQ(GetCommunicationInterfaceSetting(detached, &settings, 0), -9998);
    EXPECT_EQ(GetBluetoothSecurtySettings(detached, &security), -9998);
    EXPECT_EQ(GetBluetoothIFSetting(detached, '1', buffer, sizeof buffer, nullptr), -9998);
    Finalize(&detached);
}

TEST_F(ReadExportsTest, SettingsReadReportsProgressToTheHost) {
    ProgressRecorder progress;
    ASSERT_EQ(RegisterCallback(handle, &ProgressRecorder::Callback, &progress), 1);
    printer.Answer(query::kUsbClass, NumberAnswer(0x52, "1", "3"));
    CommunicationIFSettings settings = PatternedSettings(0x100);
    // The expected bytes are copied before the read and differ in byte 4 alone, the USB class, so
    // a stray write to another field of the record fails the comparison.
    Bytes expected = RecordBytes(settings);
    expected[4] = 3;
    EXPECT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), 1);
    EXPECT_EQ(RecordBytes(settings), expected);
    // 0 at the start, 100 after the single selected item, whose share is the whole range, and 100
    // again at the end.
    EXPECT_EQ(progress.points, (std::vector<int32_t>{0, 100, 100}));

    // Unregistered, the same read reports nothing.
    progress.points.clear();
    ASSERT_EQ(UnregisterCallback(handle), 1);
    printer.Answer(query::kUsbClass, NumberAnswer(0x52, "1", "4"));
    EXPECT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), 1);
    EXPECT_EQ(settings.usbClass, 4);
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(ReadExportsTest, SecurityReadFillsTheRecord) {
    printer.Answer(query::BluetoothItem('Q'), TextAnswer('Q', "pin"));
    for (uint8_t code = 'R'; code <= 'X'; ++code) {
        // Each item answers with the letter after its own code, 'R' with 'S' up to 'X' with 'Y',
        // so a value stored in a neighbour's field shows up.
        printer.Answer(query::BluetoothItem(code), TextAnswer(code, std::string(1, static_cast<char>(code + 1))));
    }
    BluetoothSecuritySettings security;
    // The 0xA5 fill proves that the 13 zeros behind "pin" in the 16-byte text field are written by
    // the read and not left over.
    std::memset(&security, 0xA5, sizeof security);
    EXPECT_EQ(GetBluetoothSecurtySettings(handle, &security), 1);
    EXPECT_EQ(RecordBytes(security),
              (Bytes{'p', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'S', 'T', 'U', 'V', 'W', 'X', 'Y'}));
}

TEST_F(ReadExportsTest, RawItemReadUsesTheLowByteOfTheItem) {
    // 0x141 is item 'A': a four-byte header and an acknowledgement.
    printer.Answer(query::BluetoothItem('A'), PartAnswer(false, 'A', "xy"));
    uint8_t buffer[4];
    uint32_t length = 0;
    // 0x141 & 0xFF is 0x41, the code of 'A'.
    EXPECT_EQ(GetBluetoothIFSetting(handle, 0x141, buffer, sizeof buffer, &length), 1);
    // The length counts the 2 bytes received, not the capacity of 4; the rest of the buffer,
    // uninitialised before the call, must come back zeroed.
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{'x', 'y', 0, 0}));
    // A single-part answer takes one query and one acknowledgement, with nothing sent after it.
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{query::BluetoothItem('A'), query::kAck}));
}
} // namespace
