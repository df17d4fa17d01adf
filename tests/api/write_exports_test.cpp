// The write exports and GetCommand as a host calls them: argument tests,
// narrowing of 8- and 16-bit arguments, the byte stream that reaches the
// transport and the progress the host's callback receives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "api/export_guard.h"
#include "support/fake_transport.h"
#include "support/setting_mode_bytes.h"

namespace {
using Call = FakeTransport::Call;

// Calls the write exports through a handle on a fake transport and compares three things per call:
// the result, the exact commands written and the progress points. Some exports wrap their write in
// the enter and leave commands, others send only an opening command first, and the security and
// raw item calls send their items alone. The remaining tests cover missing inputs, a removed
// callback and handles without a transport, with which GetCommand still works because it only
// fills the caller's buffer.
const Bytes kSelection258 = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x0A, 0x02, 0x01};

class WriteExportsTest : public ::testing::Test {
protected:
    WriteExportsTest() {
        EngineFromHandle(handle)->pauseSeam = pauses.Seam();
        RegisterCallback(handle, &ProgressRecorder::Callback, &progress);
        // Exports that enter setting mode wait for this acknowledgement; without it they would end
        // with a no-reply result.
        AnswerEnter(fake);
        // The records have no initializers, so they are cleared here; the security row below
        // relies on it when it expects a zero value for each of its seven items.
        std::memset(&record, 0, sizeof(record));
        std::memset(&security, 0, sizeof(security));
    }
    ~WriteExportsTest() override { Finalize(&handle); }

    FakeTransport fake;
    PauseCounter pauses;
    ProgressRecorder progress;
    // Declared after the fake because members are initialized in declaration order, and before the
    // constructor body, which already uses the handle.
    PrnifHandle handle = Initialize(&fake);
    CommunicationIFSettings record;
    BluetoothSecuritySettings security;
};

TEST_F(WriteExportsTest, EachExportSendsItsCommandsWithItsProgress) {
    // 258 is 0x0102 and travels low byte first, as 0x02 0x01. The 0x04 0x00 ahead of it in
    // kSelection258 counts the four bytes that follow: 0x05 0x0A 0x02 0x01.
    const uint16_t selection = 258;
    const uint8_t data[] = {0x58, 0x59};
    // The high bits in the arguments must vanish: 0x7FFF0102 is sent as 0x0102, 0x301 as class 1
    // (the digit 0x31), and 0x231 as item 0x31. The baud rate goes out as digits, 600 becoming
    // 0x36 0x30 0x30.
    const struct {
        const char* name;
        std::function<int32_t()> call;
        std::vector<Bytes> written;
        std::vector<int32_t> points;
    } cases[] = {
        {"selection: only the low 16 bits count",
         [&] { return SetInterfaceSelectionSetting(handle, 0x7FFF0000u | 258u); },
         {kOpeningCommand, kEnterCommand, kSelection258, kLeaveCommand},
         {0, 10, 30, 80, 100, 100}},
        {"USB class: only the low 8 bits count",
         [&] { return SetIFUSBClassSetting(handle, 0x301u, &selection); },
         {kOpeningCommand, kSelection258, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0F, 0x01, 0x31}},
         {0, 10, 32, 54, 54, 76, 100, 100}},
        {"baud rate",
         [&] { return SetIFSirialBaudrateSetting(handle, 600, nullptr); },
         {kOpeningCommand, kEnterCommand, {0x1D, 0x28, 0x45, 0x05, 0x00, 0x0B, 0x01, 0x36, 0x30, 0x30}, kLeaveCommand},
         {0, 10, 40, 70, 100, 100}},
        {"serial settings: batch progress only",
         [&] {
             record.selectMask = PRNIF_SEL_SERIAL_ITEM_2;
             record.serialItem2 = 9;
             return SetIFSerialSettings(handle, &record);
         },
         {kOpeningCommand, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x02, 0x09}},
         {10, 40, 70, 100}},
        {"Bluetooth settings",
         [&] {
             // The record is shared with the serial row, so serialItem2 is still 9 here; replacing
             // the mask keeps it out of this write.
             record.selectMask = PRNIF_SEL_BT_ITEM_I;
             record.btItemI = '1';
             return SetIFBTSettings(handle, &record);
         },
         {kOpeningCommand, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x49, 0x31}},
         {10, 40, 70, 100}},
        {"security items, no progress",
         [&] { return SetBluetoothSecurtySettings(handle, &security); },
         {{0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x52, 0x00},
          {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x53, 0x00},
          {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x54, 0x00},
          {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x55, 0x00},
          {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x56, 0x00},
          {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x57, 0x00},
          {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x58, 0x00}},
         {}},
        {"raw item: only the low 8 bits of the item count",
         [&] { return SetBluetoothIFSetting(handle, 0x231u, data, 2); },
         {{0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x31, 0x58, 0x59}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the recordings are reset between rows; the answer to the enter command set up in
        // the constructor stays in force.
        fake.events.clear();
        progress.points.clear();
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(fake.WriteCalls(), c.written);
        EXPECT_EQ(progress.points, c.points);
    }
}

TEST_F(WriteExportsTest, MissingHandleOrRecordIsRejectedBeforeAnything) {
    const uint8_t data[] = {1};
    uint8_t buffer[16];
    // A marker value: a rejected GetCommand must leave the caller's length at 99, not set it to 0.
    uint32_t length = 99;
    // Where a call takes a handle and a record, one is null and the other valid, so each check is
    // exercised by itself.
    const std::function<int32_t()> calls[] = {
        [&] { return SetInterfaceSelectionSetting(nullptr, 1); },
        [&] { return SetIFUSBClassSetting(nullptr, 1, nullptr); },
        [&] { return SetIFSirialBaudrateSetting(nullptr, 9600, nullptr); },
        [&] { return SetIFSerialSettings(nullptr, &record); },
        [&] { return SetIFSerialSettings(handle, nullptr); },
        [&] { return SetIFBTSettings(nullptr, &record); },
        [&] { return SetIFBTSettings(handle, nullptr); },
        [&] { return SetBluetoothSecurtySettings(nullptr, &security); },
        [&] { return SetBluetoothSecurtySettings(handle, nullptr); },
        [&] { return SetBluetoothIFSetting(nullptr, 0x31, data, 1); },
        [&] { return GetCommand(nullptr, 0x0E, 0x31, nullptr, 0, buffer, sizeof(buffer), &length); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), -9998);
    }
    EXPECT_EQ(length, 99u);
    // The calls with a null record use the live handle, so this shows that not even the opening
    // command went out before the rejection.
    EXPECT_TRUE(fake.events.empty());
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(WriteExportsTest, UnregisteredCallbackHearsNothing) {
    // The same selection write reports six progress points in the table test, so an empty list
    // here comes from the removal alone.
    UnregisterCallback(handle);
    EXPECT_EQ(SetInterfaceSelectionSetting(handle, 258), 1);
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(WriteExportsTest, GetCommandNarrowsItsArgumentsAndNeedsNoTransport) {
    PrnifHandle detached = Initialize(nullptr);
    const uint8_t payload[] = {0x58, 0x59};
    uint8_t buffer[16] = {};
    uint32_t length = 0;
    // 0x10D narrows to 0x0D and 0x131 to 0x31. The nine bytes are three of prefix, two of count,
    // these two and the payload of two; the count is 4 because it covers only what follows it.
    EXPECT_EQ(GetCommand(detached, 0x10Du, 0x131u, payload, 2, buffer, sizeof(buffer), &length), 1);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(Bytes(buffer, buffer + 9), (Bytes{0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x31, 0x58, 0x59}));
    Finalize(&detached);
    EXPECT_TRUE(fake.events.empty());
}

TEST(WriteExportsWithoutTransport, EveryWriteFailsWithMissingInput) {
    // Initialize accepts a null transport and still returns a usable handle, which has to be
    // finalized like any other.
    PrnifHandle detached = Initialize(nullptr);
    CommunicationIFSettings record{};
    // Selects the items so that the record exports have something to write, and the result
    // reflects the absent transport rather than an empty selection.
    record.selectMask = PRNIF_SEL_ALL;
    BluetoothSecuritySettings security{};
    const uint8_t data[] = {1};
    EXPECT_EQ(SetInterfaceSelectionSetting(detached, 1), -9998);
    EXPECT_EQ(SetIFUSBClassSetting(detached, 1, nullptr), -9998);
    EXPECT_EQ(SetIFSirialBaudrateSetting(detached, 9600, nullptr), -9998);
    EXPECT_EQ(SetIFSerialSettings(detached, &record), -9998);
    EXPECT_EQ(SetIFBTSettings(detached, &record), -9998);
    EXPECT_EQ(SetBluetoothSecurtySettings(detached, &security), -9998);
    EXPECT_EQ(SetBluetoothIFSetting(detached, 0x31, data, 1), -9998);
    Finalize(&detached);
}

} // namespace
