// The walk over selectMask: order of the reads, progress shares, and the result
// when some of the selected items fail.
#include <gtest/gtest.h>

#include "engine/comu_if_set_engine.h"
#include "settings/read_interface_settings.h"
#include "settings/read_printer.h"

namespace {
using Call = FakeTransport::Call;

// The walk runs against a printer that stays silent unless a test scripts an answer, while the
// recorder collects each progress value the engine reports. The tests then compare three things:
// the queries sent, the progress points and the returned result. The transport is declared first
// because the engine and the printer are built on it.
class ReadWalkTest : public ::testing::Test {
protected:
    ReadWalkTest() { engine.RegisterCallback(&ProgressRecorder::Callback, &progress); }

    FakeTransport fake;
    PauseCounter pauses;
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    ReadPrinter printer{fake};
    ProgressRecorder progress;
};

TEST_F(ReadWalkTest, EveryItemIsQueriedInBitOrder) {
    CommunicationIFSettings settings = PatternedSettings(PRNIF_SEL_ALL);
    // Each item fails here for want of a reply, yet the walk goes on to the next, so one call
    // shows the complete order.
    EXPECT_EQ(ReadInterfaceSettings(engine, &settings, 0), -64); // the printer stays silent
    // Twelve items cause thirteen writes, because the read of item 'A' also sends the cancel byte,
    // even when no answer came.
    const std::vector<Bytes> queries = {
        query::kSelection,         query::kUsbClass,          query::kInfoDefault,       query::BluetoothItem('I'),
        query::kBaudRate,          query::SerialItem(2),      query::SerialItem(3),      query::SerialItem(4),
        query::BluetoothItem('0'), query::BluetoothItem('1'), query::BluetoothItem('A'), query::kCancel,
        query::BluetoothItem('B'),
    };
    EXPECT_EQ(fake.WriteCalls(), queries);
    // 100 / 12 = 8 per item.
    EXPECT_EQ(progress.points, (std::vector<int32_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 100}));
}

TEST_F(ReadWalkTest, ProgressShareCountsEverySetBit) {
    // The share is 100 divided by the number of set bits, rounded down. Mask 0x100 | 0xE has four
    // bits, so its single item reports 25, and the closing 100 follows whatever the shares add up
    // to. With one bit the share is already 100, so 100 appears twice.
    const struct {
        const char* name;
        uint32_t mask;
        std::vector<int32_t> points;
        size_t queries;
    } cases[] = {
        {"one item", 0x100, {0, 100, 100}, 1},
        // Bit 0x2 names no item: it takes a share but causes no exchange and no report.
        {"an item and a bit naming none", 0x3, {0, 50, 100}, 1},
        {"three items", 0x100 | 0x1000000 | 0x2000000, {0, 33, 66, 99, 100}, 3},
        {"one item among unnamed bits", 0x100 | 0xE, {0, 25, 100}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.events.clear();
        progress.points.clear();
        CommunicationIFSettings settings = PatternedSettings(c.mask);
        ReadInterfaceSettings(engine, &settings, 0);
        EXPECT_EQ(progress.points, c.points);
        EXPECT_EQ(fake.WriteCalls().size(), c.queries);
    }
}

TEST_F(ReadWalkTest, OnlyBitsNamingNoItemStillReportProgress) {
    // Two bits are set but neither names an item. The mask is not zero, so the call succeeds with
    // 1 instead of giving the -9997 of an empty mask, and it reports only the start and the end.
    CommunicationIFSettings settings = PatternedSettings(0x6);
    const Bytes before = RecordBytes(settings);
    EXPECT_EQ(ReadInterfaceSettings(engine, &settings, 0), 1);
    EXPECT_EQ(progress.points, (std::vector<int32_t>{0, 100}));
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(RecordBytes(settings), before);
}

TEST_F(ReadWalkTest, LastFailureInBitOrderIsReturnedAndEveryItemIsTried) {
    const Bytes goodUsb = NumberAnswer(0x52, "1", "3");
    const Bytes badUsb = NumberAnswer(0x52, "1", "x");
    const Bytes goodRate = NumberAnswer(0x33, "1", "9600");
    // An expected 0xA5 pattern means that the failed item left its field alone. The second row
    // shows that a later success does not clear an earlier failure: the baud rate is stored, yet
    // the result stays -9991.
    const struct {
        const char* name;
        Bytes usb;
        Bytes rate;
        uint32_t rateReadStatus; // status of the baud-rate answer's read
        int32_t result;
        uint8_t usbClass;
        int32_t baudRate;
    } cases[] = {
        {"both good", goodUsb, goodRate, 0, 1, 3, 9600},
        {"USB class fails, baud rate good", badUsb, goodRate, 0, -9991, 0xA5, 9600},
        {"USB class good, baud rate fails", goodUsb, goodRate, 0x80000001u, -60, 3, static_cast<int32_t>(0xA5A5A5A5)},
        {"both fail: the later one wins", badUsb, goodRate, 0x80000001u, -60, 0xA5, static_cast<int32_t>(0xA5A5A5A5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.events.clear();
        progress.points.clear();
        printer.Answer(query::kUsbClass, c.usb);
        if (c.rateReadStatus == 0) {
            printer.Answer(query::kBaudRate, c.rate);
        } else {
            // No baud-rate answer is scripted in this branch, so its read falls back to the
            // default read, which carries the failing status. The USB class still gets its
            // scripted reply first.
            fake.defaultRead = {c.rateReadStatus, {}, std::nullopt};
        }
        CommunicationIFSettings settings = PatternedSettings(0x100 | 0x1000000);
        EXPECT_EQ(ReadInterfaceSettings(engine, &settings, 0), c.result);
        EXPECT_EQ(settings.usbClass, c.usbClass);
        EXPECT_EQ(settings.baudRate, c.baudRate);
        EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{query::kUsbClass, query::kBaudRate}));
        // Two items take 50 each, and a failed item reports its share just as a good one does.
        EXPECT_EQ(progress.points, (std::vector<int32_t>{0, 50, 100, 100}));
        // The transport is shared by all the cases, so the default goes back to "no data";
        // otherwise the failing status would stay in place for the next row.
        fake.defaultRead = {PRNIF_TS_NO_DATA, {}, std::nullopt};
    }
}

TEST_F(ReadWalkTest, InfoVariantChoosesTheInformationRequest) {
    // Only 0 selects the default request. Any other value tried here, even a negative one, selects
    // the variant.
    const struct {
        int32_t variant;
        Bytes query;
    } cases[] = {{0, query::kInfoDefault}, {1, query::kInfoVariant}, {-7, query::kInfoVariant}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        fake.events.clear();
        // After the 0x5F header come two 16-bit values, low byte first: 0x34 0x12 becomes 0x1234
        // and 0x78 0x56 becomes 0x5678.
        printer.Answer(c.query, {0x5F, 0x34, 0x12, 0x78, 0x56, 0x00});
        CommunicationIFSettings settings = PatternedSettings(0x10000);
        EXPECT_EQ(ReadInterfaceSettings(engine, &settings, c.variant), 1);
        EXPECT_EQ(settings.interfaceInfo1, 0x1234);
        EXPECT_EQ(settings.interfaceInfo2, 0x5678);
        EXPECT_EQ(fake.WriteCalls(), std::vector<Bytes>{c.query});
    }
}

TEST_F(ReadWalkTest, RequestsThatCannotRunSendNothingAndReportNothing) {
    CommunicationIFSettings settings = PatternedSettings(0);
    EXPECT_EQ(ReadInterfaceSettings(engine, &settings, 0), -9997);
    EXPECT_EQ(ReadInterfaceSettings(engine, nullptr, 0), -9998);
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    detached.RegisterCallback(&ProgressRecorder::Callback, &progress);
    settings.selectMask = 0x100;
    EXPECT_EQ(ReadInterfaceSettings(detached, &settings, 0), -9998);
    // An empty mask is reported before a missing transport.
    settings.selectMask = 0;
    EXPECT_EQ(ReadInterfaceSettings(detached, &settings, 0), -9997);
    EXPECT_TRUE(fake.events.empty());
    // Even the opening 0 is absent, so these checks come before the first progress report.
    EXPECT_TRUE(progress.points.empty());
}
} // namespace
