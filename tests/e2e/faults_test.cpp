// The library against a misbehaving printer: it either succeeds with the
// printer's true values or fails with the documented result code, and never
// stores a wrong value.
#include <chrono>

#include "e2e_fixture.h"

namespace prnif::e2e {
namespace {

using namespace std::chrono_literals;

struct TolerableFault {
    const char* name;
    SimOptions options;
};

SimOptions With(std::function<void(SimOptions&)> change) {
    SimOptions options;
    change(options);
    return options;
}

class TolerableFaults : public E2eTest, public ::testing::WithParamInterface<TolerableFault> {};

// A full read and a write round trip both come through intact.
TEST_P(TolerableFaults, ReadAndWriteSucceedWithTrueValues) {
    printer.SetOptions(GetParam().options);

    CommunicationIFSettings record = Record(PRNIF_SEL_ALL);
    ASSERT_EQ(Read(record), PRNIF_OK);
    ExpectRecordMatchesPrinter(record, printer.State(), false);

    printer.SetOptions(GetParam().options);
    const uint16_t selection = 0x0707;
    ASSERT_EQ(lib.StartSettingMode(handle), PRNIF_OK);
    ASSERT_EQ(lib.SetIFUSBClassSetting(handle, 5, &selection), PRNIF_OK);
    ASSERT_EQ(lib.ExitSettingMode(handle), PRNIF_OK);
    EXPECT_EQ(printer.State().usbClass, 5);
    EXPECT_EQ(printer.State().interfaceSelection, 0x0707);

    record = Record(PRNIF_SEL_USB_CLASS | PRNIF_SEL_CUSTOM_VALUE_10);
    ASSERT_EQ(Read(record), PRNIF_OK);
    EXPECT_EQ(record.usbClass, 5);
    EXPECT_EQ(record.customValue10, 0x0707);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TolerableFaults,
    ::testing::Values(TolerableFault{"ReplyDelayWaitedForInRead", With([](SimOptions& o) { o.replyDelay = 2ms; })},
                      // The library sees "nothing yet" and polls once, 100 ms later.
                      TolerableFault{"ReplyDelayPolledFor", With([](SimOptions& o) {
                                         o.replyDelay = 20ms;
                                         o.readWaitsForReply = false;
                                     })},
                      TolerableFault{"RepliesInChunks", With([](SimOptions& o) { o.chunkSize = 8; })},
                      TolerableFault{"StaleBytesBeforeEveryReply", With([](SimOptions& o) {
                                         o.staleBytes = {0x21, 0x21, 0x0D};
                                     })},
                      TolerableFault{"TwoBusyWrites", With([](SimOptions& o) { o.busyWrites = 2; })},
                      TolerableFault{"TwoBusyWritesOfTheOtherKind", With([](SimOptions& o) {
                                         o.busyWrites = 2;
                                         o.busyStatus = 0x8000000Bu;
                                     })},
                      TolerableFault{"PartialWrites", With([](SimOptions& o) { o.maxWriteBytes = 3; })},
                      TolerableFault{"SmallItemAParts", With([](SimOptions& o) { o.itemAPartSize = 5; })}),
    [](const auto& info) { return info.param.name; });

TEST_F(E2eTest, FailingGetStatusSendsNothingAndStoresNothing) {
    SimOptions options;
    options.getStatusFailure = 0x80000002u;
    printer.SetOptions(options);
    CommunicationIFSettings record = Record(PRNIF_SEL_ALL);
    const CommunicationIFSettings before = record;
    EXPECT_EQ(Read(record), PRNIF_ERR_CONNECTION);
    EXPECT_EQ(0, std::memcmp(&record, &before, sizeof record));
    EXPECT_EQ(lib.SetInterfaceSelectionSetting(handle, 9), PRNIF_ERR_CONNECTION);
    EXPECT_EQ(lib.RealtimeModeChange(handle, 18), PRNIF_ERR_CONNECTION);
    EXPECT_EQ(printer.WriteCount(), 0u);
    EXPECT_EQ(printer.State(), sim::DefaultState());
}

// Items read before the line drops are right; every later one keeps the
// host's contents, and the walk reports the connection failure.
TEST_F(E2eTest, DisconnectDuringAFullRead) {
    SimOptions options;
    options.disconnectAfterWrites = 3; // the third query goes out, its answer never comes
    printer.SetOptions(options);
    CommunicationIFSettings record = Record(PRNIF_SEL_ALL);
    EXPECT_EQ(Read(record), PRNIF_ERR_CONNECTION);
    EXPECT_EQ(record.customValue10, printer.State().interfaceSelection);
    EXPECT_EQ(record.usbClass, printer.State().usbClass);
    const CommunicationIFSettings untouched = Record(PRNIF_SEL_ALL);
    EXPECT_EQ(record.interfaceInfo1, untouched.interfaceInfo1);
    EXPECT_EQ(record.baudRate, untouched.baudRate);
    EXPECT_EQ(record.btItemI, untouched.btItemI);
    EXPECT_EQ(0, std::memcmp(record.btItemA, untouched.btItemA, sizeof record.btItemA));
    EXPECT_EQ(0, std::memcmp(record.btItemB, untouched.btItemB, sizeof record.btItemB));
}

TEST_F(E2eTest, DisconnectBeforeTheSettingCommandChangesNothing) {
    SimOptions options;
    options.disconnectAfterWrites = 2; // the opening command and the enter command
    printer.SetOptions(options);
    EXPECT_EQ(lib.SetInterfaceSelectionSetting(handle, 0x0909), PRNIF_ERR_CONNECTION);
    EXPECT_EQ(printer.State().interfaceSelection, sim::DefaultState().interfaceSelection);
}

// Costs the library's real polling (a little over 5 s): the one slow case.
TEST_F(E2eTest, SilentPrinterEndsInNoReplyAfterThePolls) {
    SimOptions options;
    options.silent = true;
    printer.SetOptions(options);
    CommunicationIFSettings record = Record(PRNIF_SEL_USB_CLASS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(record), PRNIF_ERR_NO_REPLY);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(record.usbClass, 0xCC);
    EXPECT_EQ(printer.ReadCount(), 51u);
    EXPECT_GE(elapsed, 4900ms);
    EXPECT_LT(elapsed, 15s);
}

// Six busy answers use up the five retries of the first write (2.5 s of pauses).
TEST_F(E2eTest, WriteThatStaysBusyFailsWithTheBusyCode) {
    SimOptions options;
    options.busyWrites = 6;
    options.busyStatus = 0x8000000Bu;
    printer.SetOptions(options);
    EXPECT_EQ(lib.SetInterfaceSelectionSetting(handle, 0x0909), PRNIF_ERR_BUSY);
    EXPECT_EQ(printer.WriteCount(), 6u);
    EXPECT_EQ(printer.State(), sim::DefaultState());
}

// The mode change has one retry only: one busy answer is absorbed (one
// 500 ms pause), two end it with PRNIF_ERR_UNEXPECTED_REPLY.
TEST_F(E2eTest, ModeChangeToleratesOneBusyWriteNotTwo) {
    SimOptions options;
    options.busyWrites = 1;
    printer.SetOptions(options);
    EXPECT_EQ(lib.RealtimeModeChange(handle, 18), PRNIF_OK);
    EXPECT_EQ(printer.State().realtimeMode, 18);
    options.busyWrites = 2;
    printer.SetOptions(options);
    EXPECT_EQ(lib.RealtimeModeChange(handle, 0), PRNIF_ERR_UNEXPECTED_REPLY);
    EXPECT_EQ(printer.State().realtimeMode, 18);
}

// A printer that cuts item 'A' into more than ten parts: the library takes ten,
// ends the transfer with 0x18 and reports no reply; the field holds only what
// arrived, terminated.
TEST_F(E2eTest, ItemAInMoreThanTenPartsEndsInNoReply) {
    SimOptions options;
    options.itemAPartSize = 4;
    printer.SetOptions(options);
    CommunicationIFSettings record = Record(PRNIF_SEL_BT_ITEM_A);
    EXPECT_EQ(Read(record), PRNIF_ERR_NO_REPLY);
    EXPECT_EQ(std::string(record.btItemA), sim::ItemText(printer.State(), 'A').substr(0, 40));
    EXPECT_TRUE(LogMentions(printer, "<- 0x18"));
}

} // namespace
} // namespace prnif::e2e

namespace prnif::e2e {
namespace {

// The raw item read is raw by design: it neither purges nor looks for the
// reply's header (a host may walk item 'A' part by part with repeated calls),
// so it hands over exactly what follows the header's size, line noise
// included. The verified reads are the ones that survive stale bytes.
TEST_F(E2eTest, RawItemReadHandsOverTheBytesAsTheyArrive) {
    SimOptions options;
    options.staleBytes = {0x21, 0x21, 0x0D};
    printer.SetOptions(options);
    uint8_t buffer[PRNIF_BT_TEXT_SIZE];
    uint32_t length = 0;
    ASSERT_EQ(lib.GetBluetoothIFSetting(handle, '1', buffer, sizeof buffer, &length), PRNIF_OK);
    // Three stale bytes, then '7' 'J' '1', the text and its NUL: the copy skips
    // three bytes (the noise) and so starts at the header.
    const std::string text = sim::ItemText(printer.State(), '1');
    const std::string expected = "7J1" + text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), expected);

    CommunicationIFSettings record = Record(PRNIF_SEL_BT_ITEM_1);
    EXPECT_EQ(Read(record), PRNIF_OK);
    EXPECT_EQ(std::string(record.btItem1), text);
}

} // namespace
} // namespace prnif::e2e
