// The exchange guard under the real library and a real stream transport on a
// socket pair whose far end stays silent: the reply time bounds a whole
// exchange, an interruption ends it at its next step without cutting a
// command, and the final exchange after an interruption still gets through.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "prnif/prnif.h"
#include "transports/exchange_guard.h"
#include "transports/fd_channel.h"
#include "transports/stream_transport.h"

using namespace prnif;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class ExchangeGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        printerEnd = pair[1];
        ReadTiming timing;
        timing.replyTimeout = 150ms;
        stream = std::make_unique<CStreamTransport>(std::make_unique<CFdChannel>(pair[0], CFdChannel::Kind::Socket),
                                                    timing, "test");
        stream->SetInterrupt(&interrupt);
        guard = std::make_unique<CExchangeGuard>(stream.get(), 150ms, &interrupt);
        handle = Initialize(guard.get());
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        Finalize(&handle);
        ::close(printerEnd);
    }
    // What the printer end received so far.
    std::vector<uint8_t> Received() {
        std::vector<uint8_t> bytes(256);
        const ssize_t got = ::recv(printerEnd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

    int printerEnd = -1;
    std::atomic<bool> interrupt{false};
    std::unique_ptr<CStreamTransport> stream;
    std::unique_ptr<CExchangeGuard> guard;
    PrnifHandle handle = nullptr;
};

const std::vector<uint8_t> kEnter = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
const std::vector<uint8_t> kLeave = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};

} // namespace

TEST_F(ExchangeGuardTest, ASilentPrinterCostsTheReplyTimeAndOnePauseNotFiftyPolls) {
    const auto start = Clock::now();
    EXPECT_EQ(StartSettingMode(handle), PRNIF_ERR_NO_REPLY);
    const auto took = Clock::now() - start;
    EXPECT_EQ(guard->TakeCut(), CExchangeGuard::Cut::Deadline);
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 2s); // without the guard: 150 ms and then 50 pauses of 100 ms
    EXPECT_EQ(Received(), kEnter);
    EXPECT_EQ(guard->TakeCut(), CExchangeGuard::Cut::None);
}

TEST_F(ExchangeGuardTest, AnInterruptionEndsTheWaitAndRefusesTheNextSendButNotTheFinalLeave) {
    // A long reply time, so that only the interruption can end the wait soon.
    guard = std::make_unique<CExchangeGuard>(stream.get(), 10s, &interrupt);
    ReadTiming timing = stream->Timing();
    timing.replyTimeout = 10s;
    stream->SetTiming(timing);
    Finalize(&handle);
    handle = Initialize(guard.get());
    std::thread signal([this] {
        std::this_thread::sleep_for(100ms);
        interrupt = true;
    });
    const auto start = Clock::now();
    EXPECT_EQ(StartSettingMode(handle), PRNIF_ERR_UNKNOWN);
    EXPECT_LT(Clock::now() - start, 2s);
    signal.join();
    EXPECT_EQ(guard->TakeCut(), CExchangeGuard::Cut::Interrupted);
    EXPECT_EQ(Received(), kEnter); // the enter command went out whole

    // Further sends are refused before their first byte...
    EXPECT_NE(ExitSettingMode(handle), PRNIF_OK);
    EXPECT_EQ(guard->TakeCut(), CExchangeGuard::Cut::Interrupted);
    EXPECT_TRUE(Received().empty());
    // ...except the final exchange, which ignores the interruption.
    guard->BeginFinalExchange(1s);
    EXPECT_EQ(ExitSettingMode(handle), PRNIF_OK);
    EXPECT_EQ(Received(), kLeave);
}

TEST_F(ExchangeGuardTest, TheFinalExchangeFailsOnceItsBudgetHasPassed) {
    guard->BeginFinalExchange(0ms);
    EXPECT_NE(ExitSettingMode(handle), PRNIF_OK);
    EXPECT_EQ(guard->TakeCut(), CExchangeGuard::Cut::Deadline);
    EXPECT_TRUE(Received().empty());
}

TEST_F(ExchangeGuardTest, TheReplyTimeBoundsTheWholeReplyFromItsCommand) {
    // The acknowledgement of the enter command, one byte at a time: bytes that
    // keep coming do not stretch the exchange past the reply time (150 ms)
    // counted from the command.
    struct Case {
        const char* name;
        std::chrono::milliseconds apart;
        bool answered;
    };
    const Case cases[] = {{"within the reply time", 20ms, true}, {"trickling past it", 100ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        std::thread printer([&] {
            const uint8_t ack[] = {0x37, 0x20, 0x00};
            for (const uint8_t byte : ack) {
                std::this_thread::sleep_for(c.apart);
                if (done) {
                    return;
                }
                ASSERT_EQ(::send(printerEnd, &byte, 1, MSG_NOSIGNAL), 1);
            }
        });
        const auto start = Clock::now();
        const int32_t result = StartSettingMode(handle);
        const auto took = Clock::now() - start;
        done = true;
        printer.join();
        if (c.answered) {
            EXPECT_EQ(result, PRNIF_OK);
            EXPECT_EQ(guard->TakeCut(), CExchangeGuard::Cut::None);
            EXPECT_EQ(ExitSettingMode(handle), PRNIF_OK);
        } else {
            EXPECT_NE(result, PRNIF_OK);
            // The reply time and the library's one pause after a failed
            // entry, not the bytes' 300 ms and more.
            EXPECT_LT(took, 450ms);
        }
        guard->TakeCut();
        Received();
    }
}

// Exchanges without a byte of answer are counted in a row until a byte comes;
// the record holds the commands sent since it began, one per send.
TEST_F(ExchangeGuardTest, CountsUnansweredExchangesInARowAndRecordsEachCommandSent) {
    guard->BeginCommandRecord();
    EXPECT_EQ(StartSettingMode(handle), PRNIF_ERR_NO_REPLY);
    EXPECT_EQ(guard->UnansweredInARow(), 1);
    EXPECT_EQ(ExitSettingMode(handle), PRNIF_OK); // no answer is asked for: not counted
    EXPECT_EQ(StartSettingMode(handle), PRNIF_ERR_NO_REPLY);
    EXPECT_EQ(guard->UnansweredInARow(), 2);
    const std::vector<uint8_t> enterKept(kEnter.begin(), kEnter.begin() + CExchangeGuard::kCommandBytesKept);
    const std::vector<uint8_t> leaveKept(kLeave.begin(), kLeave.begin() + CExchangeGuard::kCommandBytesKept);
    EXPECT_EQ(guard->CommandRecord(), (std::vector<std::vector<uint8_t>>{enterKept, leaveKept, enterKept}));

    std::thread printer([this] {
        std::this_thread::sleep_for(50ms);
        const uint8_t ack[] = {0x37, 0x20, 0x00};
        ASSERT_EQ(::send(printerEnd, ack, sizeof ack, 0), 3);
    });
    guard->BeginCommandRecord();
    EXPECT_EQ(StartSettingMode(handle), PRNIF_OK);
    printer.join();
    EXPECT_EQ(guard->UnansweredInARow(), 0);
    EXPECT_EQ(guard->CommandRecord().size(), 1u);
    // A send refused before its first byte records nothing.
    interrupt = true;
    EXPECT_NE(ExitSettingMode(handle), PRNIF_OK);
    EXPECT_EQ(guard->CommandRecord().size(), 1u);
}
