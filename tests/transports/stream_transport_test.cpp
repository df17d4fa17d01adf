// The read, write, status and purge rules of the stream transport, over a real
// socket pair: replies are handed over whole and at once, silence is reported
// as "nothing arrived", and a lost peer as a lost connection.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "transports/fd_channel.h"
#include "transports/stream_transport.h"

using namespace prnif;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

class StreamTransportTest : public ::testing::Test {
protected:
    void SetUp() override { Open({}); }
    void TearDown() override { Close(); }
    void Close() {
        transport.reset();
        if (printerEnd >= 0) {
            ::close(printerEnd);
        }
        printerEnd = -1;
    }
    // A fresh socket pair; a long reply time-out by default, so that a Read that
    // waited for it stands out.
    void Open(ReadTiming timing) {
        Close();
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        printerEnd = pair[1];
        hostEnd = pair[0];
        if (timing.replyTimeout == ReadTiming{}.replyTimeout) {
            timing.replyTimeout = 2000ms;
        }
        // Wide margins, so that a busy machine delaying the printer thread
        // cannot split a reply.
        timing.quietGap = 300ms;
        timing.endGrace = 200ms;
        timing.writeTimeout = 50ms;
        transport = std::make_unique<CStreamTransport>(std::make_unique<CFdChannel>(hostEnd, CFdChannel::Kind::Socket),
                                                       timing, "test");
    }
    void PrinterSends(const Bytes& bytes) {
        ASSERT_EQ(::write(printerEnd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The host sends a command, as the library does before every reply.
    void HostSendsCommand() {
        const Bytes command = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x10, 0x01};
        uint32_t count = 0;
        ASSERT_EQ(transport->Write(command.data(), static_cast<uint32_t>(command.size()), &count, -1), 0u);
        ASSERT_EQ(count, command.size());
        uint8_t sink[64];
        ASSERT_EQ(::read(printerEnd, sink, sizeof sink), static_cast<ssize_t>(command.size()));
    }
    struct ReadResult {
        uint32_t status;
        Bytes bytes;
        std::chrono::milliseconds took;
    };
    ReadResult ReadOnce() {
        uint8_t chunk[128];
        uint32_t count = 0;
        const auto start = std::chrono::steady_clock::now();
        const uint32_t status = transport->Read(chunk, sizeof chunk, &count, -1);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return {status, Bytes(chunk, chunk + count), took};
    }

    int hostEnd = -1;
    int printerEnd = -1;
    std::unique_ptr<CStreamTransport> transport;
};

} // namespace

TEST_F(StreamTransportTest, ReplyArrivingInPiecesIsHandedOverWholeWithoutWaitingForTheTimeOut) {
    struct Case {
        const char* name;
        std::vector<Bytes> pieces; // written 10 ms apart
        Bytes expected;
        uint32_t status = PRNIF_TS_OK;
    };
    const Case cases[] = {
        {"one piece ending with NUL", {{0x37, 0x52, 0x31, 0x1F, 0x33, 0x00}}, {0x37, 0x52, 0x31, 0x1F, 0x33, 0x00}},
        {"split inside the reply", {{0x37, 0x52, 0x31}, {0x1F, 0x33, 0x00}}, {0x37, 0x52, 0x31, 0x1F, 0x33, 0x00}},
        // A value byte of 0 followed by the closing NUL: the first NUL does not end the reply.
        {"byte reply with value 0", {{0x37, 0x33, 0x32, 0x1F, 0x00}, {0x00}}, {0x37, 0x33, 0x32, 0x1F, 0x00, 0x00}},
        {"two answers sent together",
         {{0x37, 0x27, 0x31, 0x31, 0x1F, 0x35, 0x00}, {0x37, 0x27, 0x31, 0x30, 0x1F, 0x37, 0x00}},
         {0x37, 0x27, 0x31, 0x31, 0x1F, 0x35, 0x00, 0x37, 0x27, 0x31, 0x30, 0x1F, 0x37, 0x00}},
        // Every reply ends with a NUL: a quiet line before it is "more is coming".
        {"reply without a final NUL is handed over as more to come",
         {{0x41, 0x42}, {0x43}},
         {0x41, 0x42, 0x43},
         PRNIF_TS_MORE_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSendsCommand();
        std::thread printer([&] {
            for (const Bytes& piece : c.pieces) {
                PrinterSends(piece);
                std::this_thread::sleep_for(10ms);
            }
        });
        const ReadResult result = ReadOnce();
        printer.join();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.bytes, c.expected);
        EXPECT_LT(result.took, 1000ms);
    }
}

TEST_F(StreamTransportTest, SilenceIsNothingArrivedAfterTheReplyTimeOutAndThenAtOnce) {
    Open({.replyTimeout = 150ms});
    HostSendsCommand();
    const ReadResult first = ReadOnce();
    EXPECT_EQ(first.status, PRNIF_TS_NO_DATA);
    EXPECT_TRUE(first.bytes.empty());
    EXPECT_GE(first.took, 140ms);
    // The library polls again; the reply time is spent, so the transport only looks.
    const ReadResult second = ReadOnce();
    EXPECT_EQ(second.status, PRNIF_TS_NO_DATA);
    EXPECT_LT(second.took, 100ms);
    // A late reply is still picked up by a later poll.
    PrinterSends({0x37, 0x20, 0x00});
    EXPECT_EQ(ReadOnce().bytes, (Bytes{0x37, 0x20, 0x00}));
}

TEST_F(StreamTransportTest, APauseInsideAReplyIsMoreToComeUntilItsNulWithinTheReplyTime) {
    // A bridge that stops for longer than the quiet gap (300 ms here) in the
    // middle of a reply.
    Open({.replyTimeout = 1000ms});
    HostSendsCommand();
    PrinterSends({0x37, 0x52});
    const ReadResult first = ReadOnce();
    EXPECT_EQ(first.status, PRNIF_TS_MORE_DATA);
    EXPECT_EQ(first.bytes, (Bytes{0x37, 0x52}));
    std::thread printer([&] {
        std::this_thread::sleep_for(200ms);
        PrinterSends({0x31, 0x1F, 0x33, 0x00});
    });
    const ReadResult rest = ReadOnce();
    printer.join();
    EXPECT_EQ(rest.status, PRNIF_TS_OK);
    EXPECT_EQ(rest.bytes, (Bytes{0x31, 0x1F, 0x33, 0x00}));
    // A remainder that never comes: once the reply time has passed since the
    // last byte, nothing more arrived, and the library ends the reply.
    HostSendsCommand();
    PrinterSends({0x37, 0x52});
    EXPECT_EQ(ReadOnce().status, PRNIF_TS_MORE_DATA);
    const ReadResult silence = ReadOnce();
    EXPECT_EQ(silence.status, PRNIF_TS_NO_DATA);
    EXPECT_GE(silence.took, 500ms);
}

TEST_F(StreamTransportTest, ReadBeforeAnyCommandOnlyLooks) {
    const ReadResult result = ReadOnce();
    EXPECT_EQ(result.status, PRNIF_TS_NO_DATA);
    EXPECT_LT(result.took, 100ms);
}

TEST_F(StreamTransportTest, ReplyLongerThanTheChunkAsksForAnotherPoll) {
    HostSendsCommand();
    Bytes reply(200, 0x61);
    reply.back() = 0x00;
    PrinterSends(reply);
    const ReadResult first = ReadOnce();
    EXPECT_EQ(first.status, PRNIF_TS_MORE_DATA);
    EXPECT_EQ(first.bytes.size(), 128u);
    const ReadResult second = ReadOnce();
    EXPECT_EQ(second.status, PRNIF_TS_OK);
    EXPECT_EQ(second.bytes.size(), 72u);
}

TEST_F(StreamTransportTest, PeerClosingIsALostConnectionAfterTheBytesThatCameFirst) {
    HostSendsCommand();
    PrinterSends({0x37, 0x20, 0x00});
    ::close(printerEnd);
    printerEnd = -1;
    EXPECT_EQ(ReadOnce().bytes, (Bytes{0x37, 0x20, 0x00}));
    EXPECT_EQ(ReadOnce().status, PRNIF_TS_CONNECTION_1);
    EXPECT_EQ(transport->GetStatus(), PRNIF_TS_CONNECTION_1);
    const uint8_t command[] = {0x06};
    uint32_t count = 99;
    EXPECT_EQ(transport->Write(command, 1, &count, -1), PRNIF_TS_CONNECTION_1);
    EXPECT_EQ(count, 0u);
}

TEST_F(StreamTransportTest, PurgeDropsWhatEarlierExchangesLeftBehind) {
    PrinterSends({0x37, 0x33, 0x31, 0x1F, 0x39, 0x00, 0xFF});
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(transport->Purge(), PRNIF_TS_OK);
    HostSendsCommand();
    PrinterSends({0x37, 0x52, 0x31, 0x1F, 0x31, 0x00});
    EXPECT_EQ(ReadOnce().bytes, (Bytes{0x37, 0x52, 0x31, 0x1F, 0x31, 0x00}));
}

TEST_F(StreamTransportTest, WriteTheLineCannotTakeInTimeIsBusyWithThePartThatWentOut) {
    const int small = 4096;
    ::setsockopt(hostEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const Bytes big(1 << 22, 0x20);
    uint32_t count = 0;
    EXPECT_EQ(transport->Write(big.data(), static_cast<uint32_t>(big.size()), &count, -1), PRNIF_TS_WRITE_BUSY);
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, big.size());
    EXPECT_EQ(transport->GetStatus(), PRNIF_TS_OK);
}

TEST_F(StreamTransportTest, MissingBufferOrCountIsABadBuffer) {
    uint8_t chunk[128];
    uint32_t count = 0;
    EXPECT_EQ(transport->Read(nullptr, 128, &count, -1), PRNIF_TS_BAD_BUFFER);
    EXPECT_EQ(transport->Read(chunk, 128, nullptr, -1), PRNIF_TS_BAD_BUFFER);
    EXPECT_EQ(transport->Write(nullptr, 1, &count, -1), PRNIF_TS_BAD_BUFFER);
    EXPECT_EQ(transport->Write(chunk, 1, nullptr, -1), PRNIF_TS_BAD_BUFFER);
}

TEST(FdChannel, AOneMillisecondWaitLastsAtLeastOneMillisecond) {
    // The grace after a reply's NUL: a wait counted in whole milliseconds from
    // "now" would round its last 0.99 ms down to no wait at all.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    CFdChannel channel(pair[0], CFdChannel::Kind::Socket);
    for (int round = 0; round < 20; ++round) {
        bool ready = true;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(channel.WaitReadable(1ms, &ready), 0u);
        EXPECT_FALSE(ready);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1ms);
    }
    ::close(pair[1]);
}
