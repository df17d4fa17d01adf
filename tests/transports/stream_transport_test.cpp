// The read, write, status and purge rules of the stream transport, over a real
// socket pair: replies are handed over whole and at once, silence is reported
// as "nothing arrived", and a lost peer as a lost connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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

// A socket channel that counts its drops of stale input.
class CountingChannel : public CFdChannel {
public:
    using CFdChannel::CFdChannel;
    uint32_t DropInput() override {
        ++drops;
        return CFdChannel::DropInput();
    }
    int drops = 0;
};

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
        auto counting = std::make_unique<CountingChannel>(hostEnd, CFdChannel::Kind::Socket);
        channel = counting.get();
        transport = std::make_unique<CStreamTransport>(std::move(counting), timing, "test");
    }
    void PrinterSends(const Bytes& bytes) {
        ASSERT_EQ(::write(printerEnd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The host sends a command, as the library does before every reply: by
    // default one whose reply form the table does not know (a raw send), so
    // the transport ends its reply by NUL and quiet line.
    void HostSendsCommand(const Bytes& command = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x7E, 0x01}) {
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
    CountingChannel* channel = nullptr; // the transport's own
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

namespace {
const Bytes kUsbClassQuery = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x10, 0x01};
const Bytes kSerialItem2Query = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0C, 0x02};
const Bytes kItemBQuery = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x42};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
} // namespace

TEST_F(StreamTransportTest, StaleInputGoesOncePerCommandWhetherOrNotTheLibraryPurged) {
    const Bytes usbReply = {0x37, 0x52, 0x31, 0x1F, 0x33, 0x00};
    // One exchange; `stale` reaches the host first, `purge` says whether the library purges before it.
    const auto exchange = [&](const Bytes& stale, bool purge) {
        if (!stale.empty()) {
            PrinterSends(stale);
            std::this_thread::sleep_for(10ms);
        }
        if (purge) {
            ASSERT_EQ(transport->Purge(), PRNIF_TS_OK);
        }
        HostSendsCommand(kUsbClassQuery);
        PrinterSends(usbReply);
        const ReadResult result = ReadOnce();
        EXPECT_EQ(result.status, PRNIF_TS_OK);
        EXPECT_EQ(result.bytes, usbReply);
    };
    exchange({}, false);
    EXPECT_EQ(channel->drops, 0) << "a connection's first command drops nothing";
    exchange({0xFF, 0x00}, true);
    EXPECT_EQ(channel->drops, 1) << "the library's purge was the command's drop";
    exchange({0xFE, 0x00}, false);
    EXPECT_EQ(channel->drops, 2) << "without a purge, the command drops what came";
}

TEST_F(StreamTransportTest, AReplyOfAKnownFormEndsAtItsLastByteOrIsRefused) {
    // The fixture's grace after a NUL is 200 ms: a reply that waited for it stands out.
    const Bytes usbReply = {0x37, 0x52, 0x31, 0x1F, 0x33, 0x00};
    struct Case {
        const char* name;
        Bytes command;
        std::vector<Bytes> pieces; // written 10 ms apart
        uint32_t status;
        Bytes expected;    // handed over when the reply is taken
        const char* fault; // ReplyFault when it is refused
    };
    const Case cases[] = {
        {"whole reply", kUsbClassQuery, {usbReply}, PRNIF_TS_OK, usbReply, ""},
        {"split inside the reply", kUsbClassQuery, {{0x37, 0x52, 0x31}, {0x1F, 0x33, 0x00}}, PRNIF_TS_OK, usbReply, ""},
        {"byte reply whose value is 0",
         kSerialItem2Query,
         {{0x37, 0x33, 0x32, 0x1F, 0x00}, {0x00}},
         PRNIF_TS_OK,
         {0x37, 0x33, 0x32, 0x1F, 0x00, 0x00},
         ""},
        {"junk ending in NUL after the reply",
         kUsbClassQuery,
         {Join(usbReply, {0xFF, 0xFE, 0x00})},
         CStreamTransport::kRefusedStatus,
         {},
         "more bytes follow the complete USB class reply"},
        {"doubled reply",
         kUsbClassQuery,
         {Join(usbReply, usbReply)},
         CStreamTransport::kRefusedStatus,
         {},
         "more bytes follow"},
        {"value of more than 32 bits",
         kUsbClassQuery,
         {Join({0x37, 0x52, 0x31, 0x1F}, Join(Text("4294967299"), {0x00}))},
         CStreamTransport::kRefusedStatus,
         {},
         "value 4294967299 does not fit 32 bits"},
        {"another item's reply",
         kItemBQuery,
         {Join({0x37, 0x4A, 0x31}, Join(Text("tail"), {0x00}))},
         CStreamTransport::kRefusedStatus,
         {},
         "answers item 31, not 42"},
        {"noise",
         kUsbClassQuery,
         {{0x41, 0x42, 0x43, 0x00}},
         CStreamTransport::kRefusedStatus,
         {},
         "does not start as a USB class reply (37 52)"},
        {"a text that runs on",
         kItemBQuery,
         {Join({0x37, 0x4A, 0x42}, Bytes(300, 0x61))},
         CStreamTransport::kRefusedStatus,
         {},
         "runs past 255 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSendsCommand(c.command);
        std::thread printer([&] {
            for (const Bytes& piece : c.pieces) {
                PrinterSends(piece);
                std::this_thread::sleep_for(10ms);
            }
        });
        ReadResult result = ReadOnce();
        while (result.status == PRNIF_TS_MORE_DATA) { // the 300-byte text fills a chunk first
            result = ReadOnce();
        }
        printer.join();
        EXPECT_EQ(result.status, c.status);
        if (c.status == PRNIF_TS_OK) {
            EXPECT_EQ(result.bytes, c.expected);
        }
        EXPECT_THAT(transport->ReplyFault(), ::testing::HasSubstr(c.fault));
        EXPECT_LT(result.took, 150ms);
        // Whatever is left on the line is dropped before the next command.
        transport->Purge();
    }
}

TEST_F(StreamTransportTest, BytesLeftFromAnEarlierExchangeAreDroppedBeforeTheCommand) {
    Open({.replyTimeout = 50ms});
    HostSendsCommand(kUsbClassQuery);
    EXPECT_EQ(ReadOnce().status, PRNIF_TS_NO_DATA);
    // The late reply to that command arrives after its exchange ended.
    PrinterSends({0x37, 0x52, 0x31, 0x1F, 0x39, 0x00});
    std::this_thread::sleep_for(10ms);
    HostSendsCommand(kUsbClassQuery);
    PrinterSends({0x37, 0x52, 0x31, 0x1F, 0x31, 0x00});
    const ReadResult result = ReadOnce();
    EXPECT_EQ(result.status, PRNIF_TS_OK);
    EXPECT_EQ(result.bytes, (Bytes{0x37, 0x52, 0x31, 0x1F, 0x31, 0x00}));
}

TEST_F(StreamTransportTest, WhatCameBeforeTheFirstCommandIsKeptAndRefused) {
    // A service that greets on connecting is no printer: its greeting stays
    // in front of the first reply.
    PrinterSends({0x53, 0x53, 0x48, 0x0A});
    std::this_thread::sleep_for(10ms);
    HostSendsCommand(kUsbClassQuery);
    const ReadResult result = ReadOnce();
    EXPECT_EQ(result.status, CStreamTransport::kRefusedStatus);
    EXPECT_EQ(result.bytes, (Bytes{0x53, 0x53, 0x48, 0x0A}));
}

TEST_F(StreamTransportTest, TheReplyTimeCountsFromTheCommandWhateverArrives) {
    // A reply that trickles a byte every 40 ms never completes: the exchange
    // ends at the reply time after its command with what came.
    Open({.replyTimeout = 150ms});
    HostSendsCommand(kItemBQuery);
    std::atomic<bool> stop{false};
    std::thread printer([&] {
        const Bytes header = {0x37, 0x4A, 0x42};
        for (int i = 0; i < 20 && !stop; ++i) {
            PrinterSends({i < 3 ? header[i] : uint8_t{0x61}});
            std::this_thread::sleep_for(40ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    ReadResult result = ReadOnce();
    size_t got = result.bytes.size();
    while (result.status == PRNIF_TS_MORE_DATA) {
        result = ReadOnce();
        got += result.bytes.size();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    printer.join();
    EXPECT_EQ(result.status, PRNIF_TS_OK); // the library parses the part that came, and refuses it
    EXPECT_GE(got, 3u);
    EXPECT_LT(took, 250ms);
    EXPECT_EQ(ReadOnce().status, PRNIF_TS_NO_DATA); // and later reads only look
}
