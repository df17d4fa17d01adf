// The transport side of the simulator: reads of at most 128 bytes, purge, the
// reply delay on a manual clock, and every injected fault.
#include <gtest/gtest.h>

#include "sim/simulated_printer.h"
#include "sim_test_support.h"

namespace prnif::sim {
namespace {

using testing::B;
using testing::Concat;
using testing::Exchange;
using testing::ReadReply;
using testing::Text;
using testing::UserSetting;
using testing::WriteAll;

// Seven bytes in all: a five-byte head holding the length 2, then function 0x10 and item 1. The
// tests that split the command depend on that count.
const Bytes kQueryUsb = UserSetting(0x10, B({1}));
const Bytes kUsbReply = B({0x37, 0x52, '1', 0x1F, '1', 0x00});

struct ReadResult {
    uint32_t status;
    Bytes bytes;
};

// Makes a single Read call, where ReadReply would loop, so a test can see the status of each step.
ReadResult ReadOnce(CSimulatedPrinter& printer, uint32_t capacity = 128) {
    std::vector<uint8_t> buffer(capacity);
    uint32_t count = 0;
    const uint32_t status = printer.Read(buffer.data(), capacity, &count, -1);
    return {status, Bytes(buffer.begin(), buffer.begin() + count)};
}

uint32_t WriteOnce(CSimulatedPrinter& printer, const Bytes& bytes, uint32_t* taken) {
    return printer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), taken, -1);
}

TEST(Transport, ReadWithNothingPendingAnswersNoData) {
    CSimulatedPrinter printer;
    const ReadResult r = ReadOnce(printer);
    EXPECT_EQ(r.status, 0x80000003u);
    EXPECT_TRUE(r.bytes.empty());
}

// The reply is 204 bytes: 0x37, 0x4A and the item, 200 characters of text and the closing 0x00.
// The first read fills its 128 bytes and reports more data; the second returns the remaining 76
// with status 0.
TEST(Transport, LongReplyIsReadIn128ByteReads) {
    PrinterState state = DefaultState();
    SetItemText(state, '1', std::string(200, 'x'));
    CSimulatedPrinter printer(state);
    WriteAll(printer, UserSetting(0x0E, B({'1'})));
    const ReadResult first = ReadOnce(printer);
    EXPECT_EQ(first.status, 0x8000000Du);
    EXPECT_EQ(first.bytes.size(), 128u);
    const ReadResult second = ReadOnce(printer);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.bytes.size(), 204u - 128u);
}

// The enter command has already taken effect when Write returns, so the purge removes its
// three-byte acknowledgement and not the mode.
TEST(Transport, PurgeDropsUnreadRepliesButKeepsTheState) {
    CSimulatedPrinter printer;
    WriteAll(printer, testing::kEnter);
    printer.Purge();
    EXPECT_EQ(ReadOnce(printer).status, 0x80000003u);
    EXPECT_TRUE(printer.State().userSettingMode);
}

// The six-byte reply is cut into 4 and 2 bytes although the reader offers 128, and the more-data
// status stands on the first piece alone.
TEST(Faults, ChunkedRepliesAnnounceMoreBeforeTheLastChunk) {
    SimOptions options;
    options.chunkSize = 4;
    CSimulatedPrinter printer(DefaultState(), options);
    WriteAll(printer, kQueryUsb);
    const ReadResult a = ReadOnce(printer);
    const ReadResult b = ReadOnce(printer);
    EXPECT_EQ(a.status, 0x8000000Du);
    EXPECT_EQ(a.bytes, B({0x37, 0x52, '1', 0x1F}));
    EXPECT_EQ(b.status, 0u);
    EXPECT_EQ(b.bytes, B({'1', 0x00}));
}

TEST(Faults, StaleBytesPrecedeEveryReply) {
    SimOptions options;
    options.staleBytes = B({0x21, 0x21});
    CSimulatedPrinter printer(DefaultState(), options);
    EXPECT_EQ(Exchange(printer, kQueryUsb), Concat(B({0x21, 0x21}), kUsbReply));
    EXPECT_EQ(Exchange(printer, testing::kEnter), B({0x21, 0x21, 0x37, 0x20, 0x00}));
}

TEST(Faults, BusyWritesTakeNothingThenTheLineRecovers) {
    for (uint32_t busyStatus : {0x80000007u, 0x8000000Bu}) {
        SimOptions options;
        options.busyWrites = 2;
        options.busyStatus = busyStatus;
        CSimulatedPrinter printer(DefaultState(), options);
        // Starts at a value no write here should store, so the check for 0 proves that a busy
        // write sets the count.
        uint32_t taken = 99;
        EXPECT_EQ(WriteOnce(printer, testing::kEnter, &taken), busyStatus);
        EXPECT_EQ(taken, 0u);
        EXPECT_EQ(WriteOnce(printer, testing::kEnter, &taken), busyStatus);
        EXPECT_FALSE(printer.State().userSettingMode) << "a busy write delivers nothing";
        EXPECT_EQ(WriteOnce(printer, testing::kEnter, &taken), 0u);
        EXPECT_EQ(taken, testing::kEnter.size());
        EXPECT_EQ(ReadReply(printer), B({0x37, 0x20, 0x00}));
    }
}

// Writes 1 and 2 are taken, write 3 is busy and write 4 is taken again. busyStatus keeps its
// default, which the test pins to 0x80000007.
TEST(Faults, BusyWritesCanBeginAfterSomeWritesWereTaken) {
    SimOptions options;
    options.busyWrites = 1;
    options.busyAfterWrites = 2;
    CSimulatedPrinter printer(DefaultState(), options);
    uint32_t taken = 0;
    EXPECT_EQ(WriteOnce(printer, kQueryUsb, &taken), 0u);
    EXPECT_EQ(WriteOnce(printer, kQueryUsb, &taken), 0u);
    EXPECT_EQ(WriteOnce(printer, kQueryUsb, &taken), 0x80000007u);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(WriteOnce(printer, kQueryUsb, &taken), 0u);
}

// With at most 3 bytes taken per write, the seven-byte query goes out as 3, 3 and 1. The printer
// has to keep the incomplete command between writes and answer once it is whole.
TEST(Faults, PartialWritesDeliverACommandSplitOverSeveralWrites) {
    SimOptions options;
    options.maxWriteBytes = 3;
    CSimulatedPrinter printer(DefaultState(), options);
    const Bytes& command = kQueryUsb;
    size_t sent = 0;
    while (sent < command.size()) {
        uint32_t taken = 0;
        ASSERT_EQ(printer.Write(command.data() + sent, static_cast<uint32_t>(command.size() - sent), &taken, -1), 0u);
        ASSERT_LE(taken, 3u);
        // A write that took nothing would leave sent unchanged and the loop could run forever; the
        // assertion ends the test instead.
        ASSERT_GT(taken, 0u);
        sent += taken;
    }
    EXPECT_EQ(printer.WriteCount(), 3u);
    EXPECT_EQ(ReadReply(printer), kUsbReply);
}

TEST(Faults, SilentPrinterAppliesCommandsButNeverAnswers) {
    SimOptions options;
    options.silent = true;
    CSimulatedPrinter printer(DefaultState(), options);
    EXPECT_TRUE(Exchange(printer, testing::kEnter).empty());
    EXPECT_TRUE(printer.State().userSettingMode);
    EXPECT_EQ(ReadOnce(printer).status, 0x80000003u);
}

// One reply is allowed, so the first query is answered and the enter command after it is carried
// out without its acknowledgement. Setting the same options again restarts the count, and one more
// reply gets through.
TEST(Faults, SilentAfterSomeRepliesStillAppliesCommands) {
    SimOptions options;
    options.silentAfterReplies = 1;
    CSimulatedPrinter printer(DefaultState(), options);
    EXPECT_EQ(Exchange(printer, kQueryUsb), kUsbReply);
    EXPECT_TRUE(Exchange(printer, testing::kEnter).empty());
    EXPECT_TRUE(printer.State().userSettingMode);
    EXPECT_TRUE(Exchange(printer, kQueryUsb).empty());

    printer.SetOptions(options);
    EXPECT_EQ(Exchange(printer, kQueryUsb), kUsbReply) << "new options count the replies afresh";
}

TEST(Faults, FailingGetStatus) {
    SimOptions options;
    options.getStatusFailure = 0x80000002u;
    CSimulatedPrinter printer(DefaultState(), options);
    EXPECT_EQ(printer.GetStatus(), 0x80000002u);
}

// Write 2 itself reports success; the loss shows from the next call on, in reads, status and
// writes alike, so the reply to that second command cannot be read.
TEST(Faults, DisconnectAfterTheKthWrite) {
    SimOptions options;
    options.disconnectAfterWrites = 2;
    CSimulatedPrinter printer(DefaultState(), options);
    uint32_t taken = 0;
    EXPECT_EQ(WriteOnce(printer, testing::kEnter, &taken), 0u);
    EXPECT_EQ(ReadReply(printer), B({0x37, 0x20, 0x00}));
    EXPECT_EQ(WriteOnce(printer, kQueryUsb, &taken), 0u) << "the k-th write still goes out";
    EXPECT_EQ(ReadOnce(printer).status, 0x80000001u);
    EXPECT_EQ(printer.GetStatus(), 0x80000001u);
    EXPECT_EQ(WriteOnce(printer, kQueryUsb, &taken), 0x80000001u);
    EXPECT_EQ(taken, 0u);

    printer.SetOptions({});
    EXPECT_EQ(printer.GetStatus(), 0u) << "new options bring the line back";
    EXPECT_EQ(Exchange(printer, kQueryUsb), kUsbReply);
}

// The reply to a query written at 0 ms is due at 150 ms: reads at 0 and 149 ms find nothing, and
// the one at 150 ms gets it whole. No sleep is counted, because readWaitsForReply is off.
TEST(ReplyDelay, WithoutWaitingTheReadAnswersNoDataUntilDue) {
    // Declared before the printer and so destroyed after it: the functions returned by Clock()
    // hold a pointer to this object.
    testing::ManualClock clock;
    SimOptions options;
    options.replyDelay = std::chrono::milliseconds(150);
    options.readWaitsForReply = false;
    CSimulatedPrinter printer(DefaultState(), options, clock.Clock());
    WriteAll(printer, kQueryUsb);
    EXPECT_EQ(ReadOnce(printer).status, 0x80000003u);
    clock.now += std::chrono::milliseconds(149);
    EXPECT_EQ(ReadOnce(printer).status, 0x80000003u);
    clock.now += std::chrono::milliseconds(1);
    const ReadResult r = ReadOnce(printer);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.bytes, kUsbReply);
    EXPECT_EQ(clock.sleeps, 0);
}

// readWaitsForReply keeps its default, under which one read sleeps until the due time. The manual
// clock jumps there, so the test can check for exactly 2 ms without really waiting.
TEST(ReplyDelay, WaitingReadSleepsUntilTheReplyIsDue) {
    testing::ManualClock clock;
    SimOptions options;
    options.replyDelay = std::chrono::milliseconds(2);
    CSimulatedPrinter printer(DefaultState(), options, clock.Clock());
    const auto start = clock.now;
    WriteAll(printer, kQueryUsb);
    const ReadResult r = ReadOnce(printer);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.bytes, kUsbReply);
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_EQ(clock.now - start, std::chrono::milliseconds(2));
}

TEST(ByteStream, FeedAndTakeOutputHonourTheDelay) {
    testing::ManualClock clock;
    SimOptions options;
    options.replyDelay = std::chrono::milliseconds(5);
    CSimulatedPrinter printer(DefaultState(), options, clock.Clock());
    // A command split across two feeds, as a socket may deliver it.
    printer.Feed(Bytes(kQueryUsb.begin(), kQueryUsb.begin() + 4));
    // Four bytes reach only into the length field, so the command is incomplete and nothing may be
    // queued yet.
    EXPECT_FALSE(printer.HasPendingOutput());
    printer.Feed(Bytes(kQueryUsb.begin() + 4, kQueryUsb.end()));
    ASSERT_TRUE(printer.NextOutputDue().has_value());
    EXPECT_EQ(*printer.NextOutputDue(), clock.now + std::chrono::milliseconds(5));
    EXPECT_TRUE(printer.TakeOutput().empty());
    clock.now += std::chrono::milliseconds(5);
    EXPECT_EQ(printer.TakeOutput(), kUsbReply);
    EXPECT_FALSE(printer.NextOutputDue().has_value());
}

// The due time is the receive time plus the delay, with a receive time in the future cut back to
// now: with a delay of 5 ms, 3 ms ago gives -3 + 5 = 2, and 50 ms ahead gives 5, not 55.
TEST(ByteStream, ADelayCountsFromWhenTheCommandArrivedNeverFromBeforeNow) {
    testing::ManualClock clock;
    // The manual clock starts at zero; moving it on keeps the receive time 3 ms before now from
    // being negative.
    clock.now += std::chrono::seconds(10);
    SimOptions options;
    options.replyDelay = std::chrono::milliseconds(5);
    CSimulatedPrinter printer(DefaultState(), options, clock.Clock());
    // Bytes a socket received 3 ms before the server read them: due 2 ms from now.
    printer.Feed(kQueryUsb.data(), kQueryUsb.size(), clock.now - std::chrono::milliseconds(3));
    ASSERT_TRUE(printer.NextOutputDue().has_value());
    EXPECT_EQ(*printer.NextOutputDue(), clock.now + std::chrono::milliseconds(2));
    clock.now += std::chrono::milliseconds(2);
    EXPECT_EQ(printer.TakeOutput(), kUsbReply);
    // A receive time after now (a clock that disagrees) counts from now.
    printer.Feed(kQueryUsb.data(), kQueryUsb.size(), clock.now + std::chrono::milliseconds(50));
    EXPECT_EQ(*printer.NextOutputDue(), clock.now + std::chrono::milliseconds(5));
    // A plain feed after a stamped one counts from now again.
    clock.now += std::chrono::milliseconds(5);
    EXPECT_EQ(printer.TakeOutput(), kUsbReply);
    printer.Feed(kQueryUsb);
    EXPECT_EQ(*printer.NextOutputDue(), clock.now + std::chrono::milliseconds(5));
}

} // namespace
} // namespace prnif::sim
