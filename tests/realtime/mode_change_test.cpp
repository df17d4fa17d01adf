// The real-time mode change: command bytes, reply forms and the exchange.
#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "realtime/realtime_mode_change.h"
#include "support/fake_transport.h"

namespace {
using Call = FakeTransport::Call;

// Exercises the mode change at three levels: building the 12-byte command, parsing the reply, and
// the exported calls that run over a fake transport or only return the command. The helper here is
// the expected command for all of them, with the mode as its fifth byte. The fixture records
// transport calls, pauses and progress, so its tests can check what was sent and also how often
// and in which order. The tests outside the fixture cover null handles and handles created without
// a transport.
Bytes ModeCommand(uint8_t mode) {
    return {0x10, 0x14, 0x06, 0x00, mode, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
}

// The output is replaced, not appended to: the leading 0xEE must vanish. A refused mode empties
// it, so the command for 18 left by the previous call cannot be mistaken for a new one.
TEST(BuildModeChangeCommand, AcceptsOnlyModesZeroAndEighteen) {
    ByteList command = {0xEE};
    EXPECT_TRUE(BuildModeChangeCommand(0, command));
    EXPECT_EQ(command, ModeCommand(0));
    EXPECT_TRUE(BuildModeChangeCommand(18, command));
    EXPECT_EQ(command, ModeCommand(18));
    for (uint8_t refused : {1, 17, 19, 255}) {
        EXPECT_FALSE(BuildModeChangeCommand(refused, command));
        EXPECT_TRUE(command.empty());
    }
}

// The search runs in order: a 0x37, then the first backslash after it, then the first NUL after
// that. In {0x37, 0x5C, 0x5C, 0x00} the second backslash is therefore text, and a 0x37 that comes
// last does not count. An empty reply gives -5000, a malformed one -9991.
TEST(ParseModeChangeReply, FindsTheTextBetweenBackslashAndNul) {
    const struct {
        Bytes reply;
        int32_t result;
        Bytes text;
    } cases[] = {
        {{0x37, 0x5C, 0x30, 0x00}, 1, {0x30}},
        {{0x37, 0x5C, 0x00}, 1, {}},
        {{0x41, 0x37, 0x20, 0x5C, 0x31, 0x00, 0x99}, 1, {0x31}},
        {{0x37, 0x5C, 0x5C, 0x00}, 1, {0x5C}},
        {{}, -5000, {}},
        {{0x5C, 0x30, 0x00, 0x37}, -9991, {}},
        {{0x37, 0x5C, 0x30}, -9991, {}},
        {{0x30, 0x00}, -9991, {}},
        {{0x37, 0x00}, -9991, {}},
    };
    for (const auto& c : cases) {
        // Preset so that a failed parse is seen to clear the text.
        ByteList text = {0xEE};
        EXPECT_EQ(ParseModeChangeReply(c.reply, text), c.result);
        EXPECT_EQ(text, c.text);
    }
}

class RealtimeExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = Initialize(&fake);
        ASSERT_NE(handle, nullptr);
        // The seam records the requested pauses, which lets the retry test count them by duration.
        EngineFromHandle(handle)->pauseSeam = pauses.Seam();
        ASSERT_EQ(RegisterCallback(handle, &ProgressRecorder::Callback, &progress), 1);
    }
    void TearDown() override { Finalize(&handle); }
    FakeTransport fake;
    PauseCounter pauses;
    ProgressRecorder progress;
    PrnifHandle handle = nullptr;
};

TEST_F(RealtimeExportTest, SendsTheCommandAndChecksTheReplyWithoutProgressOrPurge) {
    fake.QueueReply({0x37, 0x5C, 0x30, 0x00});
    EXPECT_EQ(RealtimeModeChange(handle, 18), 1);
    EXPECT_EQ(fake.Written(), ModeCommand(18));
    EXPECT_EQ(fake.Calls(), (std::vector<Call>{Call::GetStatus, Call::Write, Call::Read}));
    EXPECT_TRUE(progress.points.empty());
    // The handle's own reply buffer is untouched: the temporary engine has its own.
    EXPECT_EQ(EngineFromHandle(handle)->replyBuffer, nullptr);
}

// 0x112 has the low byte 0x12, which is 18, so the higher bits neither change the mode nor cause a
// refusal.
TEST_F(RealtimeExportTest, ModeIsTakenFromTheLowEightBits) {
    fake.QueueReply({0x37, 0x5C, 0x00});
    EXPECT_EQ(RealtimeModeChange(handle, 0x112), 1);
    EXPECT_EQ(fake.Written(), ModeCommand(18));
}

// The mode is checked before the transport is touched: not even a status query is recorded.
TEST_F(RealtimeExportTest, RefusedModeSendsNothing) {
    EXPECT_EQ(RealtimeModeChange(handle, 1), -5000);
    EXPECT_EQ(RealtimeModeChange(handle, 255), -5000);
    EXPECT_TRUE(fake.events.empty());
}

TEST_F(RealtimeExportTest, ShortExchangeBounds) {
    // A silent printer: three reads, two pauses.
    EXPECT_EQ(RealtimeModeChange(handle, 0), -64);
    EXPECT_EQ(fake.Count(Call::Read), 3);
    EXPECT_EQ(pauses.Count(100), 2u);
    // A busy writer: two writes, one pause.
    fake.events.clear();
    // Both recorders are emptied so that the counts below belong to the second exchange alone.
    pauses.pauses.clear();
    // Five busy results are more than the two writes allowed, so the attempt limit ends the
    // exchange and not the end of the queue.
    fake.writes.assign(5, {0x8000000Bu, 0u});
    EXPECT_EQ(RealtimeModeChange(handle, 0), -71);
    EXPECT_EQ(fake.Count(Call::Write), 2);
    EXPECT_EQ(pauses.pauses, std::vector<uint32_t>{500});
}

// The missing NUL is found by the parser, and its -9991 reaches the caller of the export
// unchanged.
TEST_F(RealtimeExportTest, MalformedReply) {
    fake.QueueReply({0x37, 0x5C, 0x30});
    EXPECT_EQ(RealtimeModeChange(handle, 0), -9991);
}

TEST(RealtimeExports, NullHandleAndMissingTransport) {
    uint8_t buffer[16];
    EXPECT_EQ(RealtimeModeChange(nullptr, 0), -9998);
    EXPECT_EQ(GetRealtimeModeChangeCommand(nullptr, 0, buffer, 16, nullptr), -9998);
    PrnifHandle detached = Initialize(nullptr);
    ASSERT_NE(detached, nullptr);
    // Without a transport the exchange fails with the same code as a null handle, while the
    // command can still be retrieved because building it needs no printer.
    EXPECT_EQ(RealtimeModeChange(detached, 0), -9998);
    uint32_t length = 0;
    EXPECT_EQ(GetRealtimeModeChangeCommand(detached, 18, buffer, 16, &length), 1);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(Bytes(buffer, buffer + 12), ModeCommand(18));
    Finalize(&detached);
}

TEST(RealtimeExports, CommandOutputContract) {
    PrnifHandle handle = Initialize(nullptr);
    uint8_t buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(GetRealtimeModeChangeCommand(handle, 0, nullptr, 12, &length), -5000);
    EXPECT_EQ(GetRealtimeModeChangeCommand(handle, 0, buffer, 0, &length), -5000);
    // Neither a missing buffer nor a zero capacity stores the length. The refused mode below does
    // not either, even though its buffer is large enough.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(GetRealtimeModeChangeCommand(handle, 1, buffer, 12, &length), -5000);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(GetRealtimeModeChangeCommand(handle, 0, buffer, 11, &length), -5001);
    // With 11 bytes of room the needed 12 is reported and the first byte stays 0xEE, so a caller
    // can allocate and call again.
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(GetRealtimeModeChangeCommand(handle, 0, buffer, 12, nullptr), 1);
    EXPECT_EQ(Bytes(buffer, buffer + 12), ModeCommand(0));
    Finalize(&handle);
}
} // namespace
