// SendBytes and ReceiveReply: retry, continuation and polling rules with exact
// numbers of writes, reads and pauses.
#include <gtest/gtest.h>

#include "engine/comu_if_set_engine.h"
#include "support/fake_transport.h"

namespace {
using Call = FakeTransport::Call;

class ExchangeTest : public ::testing::Test {
protected:
    FakeTransport fake;
    PauseCounter pauses;
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    int32_t Send(int32_t retryLimit = 5) {
        // A value SendBytes would not produce by itself, so the tests can tell that it sets the
        // count, even to zero on failure.
        written = 12345;
        return engine.SendBytes(data.data(), static_cast<uint32_t>(data.size()), &written, retryLimit);
    }
    uint32_t written = 0;
};

TEST_F(ExchangeTest, SendRejectsMissingInputWithoutTouchingTheTransport) {
    uint32_t count = 7;
    EXPECT_EQ(engine.SendBytes(nullptr, 3, &count, 5), -9998);
    EXPECT_EQ(engine.SendBytes(data.data(), 0, &count, 5), -9998);
    EXPECT_EQ(engine.SendBytes(data.data(), 3, nullptr, 5), -9998);
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    EXPECT_EQ(detached.SendBytes(data.data(), 3, &count, 5), -9998);
    EXPECT_TRUE(fake.events.empty());
}

// The status is asked for before the first write. A bad one ends the call with its mapped result,
// even the busy status 0x80000007, which is retried when it comes from a write.
TEST_F(ExchangeTest, FailingStatusStopsTheSendBeforeAnyWrite) {
    const struct {
        uint32_t status;
        int32_t result;
    } cases[] = {{0x80000002u, -60}, {0x8000000Du, -9999}, {0x80000007u, -50}, {0x80000003u, -64}};
    for (const auto& c : cases) {
        fake.events.clear();
        fake.statuses = {c.status};
        EXPECT_EQ(Send(), c.result);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(fake.Count(Call::Write), 0);
    }
}

TEST_F(ExchangeTest, WholeWriteSucceedsAtOnce) {
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(written, 10u);
    // One status query, then one write; event 1 below is therefore the write.
    EXPECT_EQ(fake.Calls(), (std::vector<Call>{Call::GetStatus, Call::Write}));
    EXPECT_EQ(fake.events[1].timeout, -1);
    EXPECT_TRUE(pauses.pauses.empty());
}

// The first write takes 3 of the 10 bytes and the second must start at byte 3 with the other 7.
// Progress without a busy status needs no pause, and the status is not asked for again between
// writes.
TEST_F(ExchangeTest, PartialWriteContinuesAfterTheAcceptedBytesWithoutPause) {
    fake.writes = {{0, 3u}, {0, std::nullopt}};
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(written, 10u);
    ASSERT_EQ(fake.WriteCalls().size(), 2u);
    EXPECT_EQ(fake.WriteCalls()[1], Bytes(data.begin() + 3, data.end()));
    EXPECT_TRUE(pauses.pauses.empty());
    EXPECT_EQ(fake.Count(Call::GetStatus), 1);
}

// A retry limit of 5 allows the first write and five more, with a pause of 500 before each retry
// and none after the last. The result is the mapped value of the status that kept coming back.
TEST_F(ExchangeTest, StuckBusyWriteIsTriedSixTimesWithFivePauses) {
    for (uint32_t status : {0x80000007u, 0x8000000Bu}) {
        fake.events.clear();
        pauses.pauses.clear();
        fake.writes.assign(10, {status, 0u});
        EXPECT_EQ(Send(), status == 0x80000007u ? -50 : -71);
        EXPECT_EQ(fake.Count(Call::Write), 6);
        EXPECT_EQ(pauses.pauses, std::vector<uint32_t>(5, 500));
        EXPECT_EQ(written, 0u);
    }
}

TEST_F(ExchangeTest, RetryLimitOneMeansTwoWritesAndOnePause) {
    fake.writes.assign(10, {0x80000007u, 0u});
    EXPECT_EQ(Send(1), -50);
    EXPECT_EQ(fake.Count(Call::Write), 2);
    EXPECT_EQ(pauses.Count(500), 1u);
}

// When every byte was taken, nothing is left to retry, but the two busy statuses part ways:
// 0x80000007 counts as success while 0x8000000B still fails with -71. Neither pauses.
TEST_F(ExchangeTest, BusyStatusThatReportsEveryByte) {
    fake.writes = {{0x80000007u, std::nullopt}};
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(written, 10u);
    fake.writes = {{0x8000000Bu, std::nullopt}};
    EXPECT_EQ(Send(), -71);
    // One write from each of the two sends, as the events are not cleared between them.
    EXPECT_EQ(fake.Count(Call::Write), 2);
    EXPECT_TRUE(pauses.pauses.empty());
}

TEST_F(ExchangeTest, BusyTwiceThenSuccess) {
    fake.writes = {{0x8000000Bu, 0u}, {0x8000000Bu, 0u}, {0, std::nullopt}};
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(fake.Count(Call::Write), 3);
    EXPECT_EQ(pauses.pauses, (std::vector<uint32_t>{500, 500}));
}

// Bytes taken under a busy status count. After the pause the next write starts at byte 4, so the
// printer gets each byte once.
TEST_F(ExchangeTest, BusyWriteThatTookSomeBytesContinuesAfterThem) {
    fake.writes = {{0x80000007u, 4u}, {0, std::nullopt}};
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(fake.WriteCalls()[1], Bytes(data.begin() + 4, data.end()));
    EXPECT_EQ(pauses.Count(500), 1u);
    EXPECT_EQ(fake.Written(), data);
}

TEST_F(ExchangeTest, OtherWriteStatusEndsTheSendAtOnce) {
    fake.writes = {{0x80000001u, 2u}};
    EXPECT_EQ(Send(), -60);
    EXPECT_EQ(fake.Count(Call::Write), 1);
    // The two bytes reported along with the failing status are not counted.
    EXPECT_EQ(written, 0u);
}

// A transport that accepts zero bytes with PRNIF_TS_OK forever must not hang the
// caller: such writes count as busy retries and the send fails with
// PRNIF_ERR_UNEXPECTED_REPLY.
TEST_F(ExchangeTest, ZeroByteSuccessfulWritesAreBounded) {
    // Far more zero-byte writes than the limit allows, so the bound ends the loop and not the end
    // of the queue.
    fake.writes.assign(100, {0, 0u});
    EXPECT_EQ(Send(), -50);
    EXPECT_EQ(fake.Count(Call::Write), 6);
    EXPECT_EQ(pauses.pauses, std::vector<uint32_t>(5, 500));
}

TEST_F(ExchangeTest, ZeroByteWritesThenProgressStillSucceeds) {
    // The three writes that take nothing stay under the limit of 5, and the other two bring 5
    // bytes each, which makes the ten.
    fake.writes = {{0, 0u}, {0, 0u}, {0, 5u}, {0, 0u}, {0, std::nullopt}};
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(fake.Written(), data);
}

// ----- ReceiveReply -----

TEST_F(ExchangeTest, SilentPrinterIsReadFiftyOneTimesWithFiftyPauses) {
    // The bound counts the reads after the first, so 50 gives 51 reads. No pause follows the last
    // one.
    EXPECT_EQ(engine.ReceiveReply(50), -64);
    EXPECT_EQ(fake.Count(Call::Read), 51);
    EXPECT_EQ(pauses.pauses, std::vector<uint32_t>(50, 100));
    EXPECT_EQ(engine.replyBuffer, nullptr);
    EXPECT_EQ(engine.replyLength, 0);
    for (const auto& event : fake.events) {
        EXPECT_EQ(event.capacity, 128u);
        EXPECT_EQ(event.timeout, -1);
    }
}

TEST_F(ExchangeTest, ShortPollBoundReadsThreeTimes) {
    EXPECT_EQ(engine.ReceiveReply(2), -64);
    EXPECT_EQ(fake.Count(Call::Read), 3);
    EXPECT_EQ(pauses.Count(100), 2u);
}

// Status 0 ends the reply. With no bytes gathered the result is -64 at once, without using up the
// poll bound.
TEST_F(ExchangeTest, CompletedReadWithNothingIsNoReply) {
    fake.QueueReply({}, 0);
    EXPECT_EQ(engine.ReceiveReply(50), -64);
    EXPECT_EQ(fake.Count(Call::Read), 1);
    EXPECT_TRUE(pauses.pauses.empty());
}

// Status 0x8000000D with data means that the chunk is kept and reading goes on after a pause. The
// chunks of 128 and 20 bytes make 148, so index 147 is the last byte of the second.
TEST_F(ExchangeTest, ChunksAreConcatenatedUntilACompletedRead) {
    Bytes first(128, 0xAA), second(20, 0xBB);
    fake.reads = {{0x8000000Du, first, std::nullopt}, {0x8000000Du, second, std::nullopt}, {0, {}, std::nullopt}};
    EXPECT_EQ(engine.ReceiveReply(50), 1);
    ASSERT_EQ(engine.replyLength, 148);
    EXPECT_EQ(engine.replyBuffer[0], 0xAA);
    EXPECT_EQ(engine.replyBuffer[147], 0xBB);
    EXPECT_EQ(pauses.Count(100), 2u);
}

// The data that comes with status 0x80000003 is kept and makes the call succeed. The loop still
// pauses once, but it does not read again.
TEST_F(ExchangeTest, ReplyThatComesWithNoDataStatusEndsAfterOneMorePause) {
    fake.QueueReply({0x37, 0x00}, 0x80000003u);
    EXPECT_EQ(engine.ReceiveReply(50), 1);
    EXPECT_EQ(fake.Count(Call::Read), 1);
    EXPECT_EQ(pauses.Count(100), 1u);
    EXPECT_EQ(engine.replyLength, 2);
}

// The caller gets the failure code, yet the five bytes read before it stay in replyBuffer.
TEST_F(ExchangeTest, FailureStatusKeepsWhatArrivedEarlier) {
    fake.reads = {{0x8000000Du, {1, 2, 3, 4, 5}, std::nullopt}, {0x80000004u, {}, std::nullopt}};
    EXPECT_EQ(engine.ReceiveReply(50), -45);
    EXPECT_EQ(engine.replyLength, 5);
    ASSERT_NE(engine.replyBuffer, nullptr);
}

// The old reply is dropped before the first read, so a failed receive cannot leave a reply that
// looks new.
TEST_F(ExchangeTest, NewReceiveDiscardsThePreviousReplyEvenWhenItFails) {
    fake.QueueReply({1, 2, 3});
    ASSERT_EQ(engine.ReceiveReply(50), 1);
    fake.reads = {{0x80000001u, {}, std::nullopt}};
    EXPECT_EQ(engine.ReceiveReply(50), -60);
    EXPECT_EQ(engine.replyBuffer, nullptr);
    EXPECT_EQ(engine.replyLength, 0);
}

TEST_F(ExchangeTest, ReceiveWithoutTransportDiscardsTheReply) {
    fake.QueueReply({1, 2, 3});
    ASSERT_EQ(engine.ReceiveReply(50), 1);
    // The reply is discarded even when the call is refused for its missing transport.
    engine.transport = nullptr;
    EXPECT_EQ(engine.ReceiveReply(50), -9998);
    EXPECT_EQ(engine.replyBuffer, nullptr);
}

// A host that reports more bytes than the 128 offered must not make the
// library take bytes from beyond its chunk: the receive fails with
// PRNIF_ERR_UNKNOWN.
TEST_F(ExchangeTest, ReadCountAboveTheChunkIsRefused) {
    // The third value overrides the byte count the fake reports. The refused chunk is dropped
    // whole, so only the two bytes of the first chunk remain.
    fake.reads = {{0x8000000Du, {9, 9}, std::nullopt}, {0, Bytes(128, 1), 129u}};
    EXPECT_EQ(engine.ReceiveReply(50), -9999);
    EXPECT_EQ(engine.replyLength, 2);
}
} // namespace
