// The wrong-speed line model: what a receiver at one rate reads from a sender
// at another, and the guarantee that a host at the wrong rate never reads a reply.
#include <gtest/gtest.h>

#include "sim/line_speed.h"

using prnif::sim::ReceivedAtRate;
using prnif::sim::WrongRateCommand;
using prnif::sim::WrongRateReply;
using Bytes = std::vector<uint8_t>;

namespace {

// The interface-selection reply of the default printer: 37 27 '1' '0' 1F '2' 00.
const Bytes kSelectionReply = {0x37, 0x27, 0x31, 0x30, 0x1F, 0x32, 0x00};

TEST(LineSpeed, ReceiverModelDecodesBitsAsAUartWould) {
    struct Case {
        Bytes sent;
        int senderRate;
        int receiverRate;
        Bytes expected;
    };
    const Case cases[] = {
        // Same speed: the bytes as sent.
        {kSelectionReply, 9600, 9600, kSelectionReply},
        // Receiver twice as fast: a 0xFF is a short start bit, read as bit 0 low
        // (0xFE); a 0x00 keeps the line low through the stop sample (framing
        // error, read as 0x00) and gives no second edge.
        {{0xFF}, 9600, 19200, {0xFE}},
        {{0x00}, 9600, 19200, {0x00}},
        // Receiver half as fast: its samples of 0xF0 fall on the sender's data
        // bit 2 (0), bit 4 (1), bit 6 (1), then the stop bit and idle line (1);
        // its stop sample lands on idle line, so no framing error.
        {{0xF0}, 19200, 9600, {0xFE}},
        // Nothing sent, nothing read.
        {{}, 9600, 115200, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReceivedAtRate(c.sent, c.senderRate, c.receiverRate), c.expected)
            << c.senderRate << " -> " << c.receiverRate;
    }
}

TEST(LineSpeed, HostAtAnyOtherPrinterRateNeverReadsAReply) {
    const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    for (const int printer : rates) {
        for (const int host : rates) {
            if (host == printer) {
                continue;
            }
            const Bytes seen = WrongRateReply(kSelectionReply, printer, host);
            EXPECT_NE(seen, kSelectionReply) << printer << " / " << host;
            for (const uint8_t byte : seen) {
                // Every reply form starts with 0x37 or 0x5F.
                EXPECT_NE(byte, 0x37) << printer << " / " << host;
                EXPECT_NE(byte, 0x5F) << printer << " / " << host;
            }
        }
    }
}

TEST(LineSpeed, APrinterAtAnyOtherRateNeverReadsACommand) {
    // Enter user setting mode, and the real-time mode change to mode 18.
    const Bytes commands[] = {{0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E},
                              {0x10, 0x14, 0x06, 0x00, 0x12, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}};
    const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    for (const Bytes& command : commands) {
        for (const int host : rates) {
            for (const int printer : rates) {
                if (host == printer) {
                    continue;
                }
                for (const uint8_t byte : WrongRateCommand(command, host, printer)) {
                    EXPECT_NE(byte, 0x1D) << host << " / " << printer;
                    EXPECT_NE(byte, 0x10) << host << " / " << printer;
                }
            }
        }
    }
}

TEST(LineSpeed, CloseRatesDeliverNothingRatherThanAHalfRightReply) {
    EXPECT_TRUE(WrongRateReply(kSelectionReply, 500000, 576000).empty());
    EXPECT_TRUE(WrongRateReply(kSelectionReply, 1000000, 921600).empty());
    EXPECT_TRUE(WrongRateCommand(kSelectionReply, 576000, 500000).empty());
    // Far apart, the line does deliver garbage.
    EXPECT_FALSE(WrongRateReply(kSelectionReply, 1200, 9600).empty());
}

} // namespace
