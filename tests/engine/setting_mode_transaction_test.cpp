// The setting-mode transaction: the byte stream of a single command and of a
// batch, the acknowledgement check, the failure of each step and the progress
// points the host sees.
#include <gtest/gtest.h>

#include "engine/comu_if_set_engine.h"
#include "support/fake_transport.h"
#include "support/setting_mode_bytes.h"

namespace {
using Call = FakeTransport::Call;

// The three bytes 0x37 0x20 0x00 must stand next to each other and in this order; bytes before or
// after them do no harm. With 0x37 0x37 0x20 0x00 the first 0x37 is a false start, and the search
// must still find the match that begins at the second.
TEST(CheckEnterReplyTest, FindsTheAcknowledgementAnywhereInTheReply) {
    const struct {
        Bytes reply;
        bool acknowledged;
    } cases[] = {
        {{0x37, 0x20, 0x00}, true},        {{0x37, 0x20}, false},       {{0x41, 0x37, 0x20, 0x00}, true},
        {{0x37, 0x20, 0x30, 0x00}, false}, {{0x00, 0x37, 0x20}, false}, {{0x37, 0x37, 0x20, 0x00, 0x41}, true},
        {{0x20, 0x37, 0x00}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CModeChangeEngine::CheckEnterReply(c.reply.data(), static_cast<int32_t>(c.reply.size())),
                  c.acknowledged);
    }
    // A null reply or a negative length counts as not acknowledged, and neither may lead to a read
    // of the buffer.
    EXPECT_FALSE(CModeChangeEngine::CheckEnterReply(nullptr, 3));
    const Bytes ack = kEnterAck;
    EXPECT_FALSE(CModeChangeEngine::CheckEnterReply(ack.data(), -1));
}

class SettingModeTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so the engine and the recorder both exist when the
    // callback is registered.
    SettingModeTest() { engine.RegisterCallback(&ProgressRecorder::Callback, &progress); }

    FakeTransport fake;
    PauseCounter pauses;
    ProgressRecorder progress;
    // Must stay declared after fake and pauses: members are initialised in declaration order, and
    // this initialiser uses both.
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    const Bytes command = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0F, 0x01, 0x31};
    const Bytes second = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, 0x02, 0x05};

    int32_t SendOne() {
        return engine.SendInSettingMode(&engine.custValueBuilder, command.data(),
                                        static_cast<uint32_t>(command.size()));
    }
    // Turns the byte vectors into the parallel pointer and length lists the engine takes. The
    // pointers refer to the caller's vectors, which live until the call has returned.
    int32_t SendBatch(const std::vector<Bytes>& commands, bool enterMode, bool leaveMode) {
        std::vector<const uint8_t*> pointers;
        std::vector<uint32_t> lengths;
        for (const Bytes& c : commands) {
            pointers.push_back(c.data());
            lengths.push_back(static_cast<uint32_t>(c.size()));
        }
        return engine.SendBatchInSettingMode(&engine.custValueBuilder, pointers, lengths, enterMode, leaveMode);
    }
};

TEST_F(SettingModeTest, SingleCommandRunsTheWholeTransaction) {
    // Without a queued answer the enter command would end in -64, as it does in the silent printer
    // test.
    AnswerEnter(fake);
    EXPECT_EQ(SendOne(), 1);
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kOpeningCommand, kEnterCommand, command, kLeaveCommand}));
    // The purge comes first; only the enter command is answered.
    EXPECT_EQ(fake.Calls().front(), Call::Purge);
    EXPECT_EQ(fake.Count(Call::Purge), 1);
    EXPECT_EQ(fake.Count(Call::Read), 1);
    // One point follows each finished step: 10 the opening command, 30 the acknowledged enter, 80
    // the command and 100 the leave command.
    EXPECT_EQ(progress.points, (std::vector<int32_t>{10, 30, 80, 100}));
}

// Each row breaks one step and fixes what has been sent and reported by then. A failed enter is
// still followed by the leave command here, while a batch stops without it. The result stays that
// of the failed step, although the leave command after it succeeds.
TEST_F(SettingModeTest, SingleCommandFailureRows) {
    const Bytes otherReply = {0x37, 0x21, 0x00};
    const struct {
        const char* name;
        size_t failingWrite; // 1-based; 0 = every write succeeds
        // A pointer, so rows can share a reply; otherReply must therefore be declared before the
        // table and outlive it.
        const Bytes* enterReply;
        int32_t result;
        std::vector<Bytes> written;
        std::vector<int32_t> points;
    } cases[] = {
        {"opening fails", 1, &kEnterAck, -60, {kOpeningCommand}, {}},
        {"enter send fails: leave still sent",
         2,
         &kEnterAck,
         -60,
         {kOpeningCommand, kEnterCommand, kLeaveCommand},
         {10}},
        {"no acknowledgement: leave still sent",
         0,
         &otherReply,
         -50,
         {kOpeningCommand, kEnterCommand, kLeaveCommand},
         {10}},
        {"command send fails: no leave", 3, &kEnterAck, -60, {kOpeningCommand, kEnterCommand, command}, {10, 30}},
        {"leave fails: no 100",
         4,
         &kEnterAck,
         -60,
         {kOpeningCommand, kEnterCommand, command, kLeaveCommand},
         {10, 30, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The full write list and the full list of points are compared below, so nothing of the
        // previous row may remain.
        StartCase(fake, progress, c.failingWrite);
        AnswerEnter(fake, *c.enterReply);
        EXPECT_EQ(SendOne(), c.result);
        EXPECT_EQ(fake.WriteCalls(), c.written);
        EXPECT_EQ(progress.points, c.points);
    }
}

TEST_F(SettingModeTest, SilentPrinterAtEnterGivesNoReplyAndStillLeaves) {
    EXPECT_EQ(SendOne(), -64);
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kOpeningCommand, kEnterCommand, kLeaveCommand}));
    // The first read is followed by 50 more, with a pause of 100 before each of them; then the
    // enter step gives up with -64.
    EXPECT_EQ(fake.Count(Call::Read), 51);
    EXPECT_EQ(pauses.Count(100), 50u);
    EXPECT_EQ(progress.points, (std::vector<int32_t>{10}));
}

TEST_F(SettingModeTest, SingleCommandRejectsMissingInputWithoutTraffic) {
    EXPECT_EQ(engine.SendInSettingMode(nullptr, command.data(), 8), -9998);
    EXPECT_EQ(engine.SendInSettingMode(&engine.custValueBuilder, nullptr, 8), -9998);
    EXPECT_EQ(engine.SendInSettingMode(&engine.custValueBuilder, command.data(), 0), -9998);
    // No event at all means that the input is checked even before the purge that opens a normal
    // transaction.
    EXPECT_TRUE(fake.events.empty());
    EXPECT_TRUE(progress.points.empty());
}

// The points fit a step of 90 / (count + 2) in whole numbers. One point comes before each command
// and one after it, so the end of one command and the start of the next report the same value. For
// two commands the step is 22: 10, then 32 and 54 around the first, 54 and 76 around the second,
// then 100.
TEST_F(SettingModeTest, BatchProgressFollowsTheNumberOfCommands) {
    const struct {
        size_t count;
        std::vector<int32_t> points;
    } cases[] = {
        {1, {10, 40, 70, 100}},
        {2, {10, 32, 54, 54, 76, 100}},
        {3, {10, 28, 46, 46, 64, 64, 82, 100}},
        {4, {10, 25, 40, 40, 55, 55, 70, 70, 85, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // The engine and its fake are shared by all rows, so the lists are emptied before each
        // batch.
        fake.events.clear();
        progress.points.clear();
        const std::vector<Bytes> commands(c.count, command);
        EXPECT_EQ(SendBatch(commands, false, false), 1);
        // Both flags are false, so neither the enter nor the leave command is expected; the
        // opening command is sent regardless.
        std::vector<Bytes> expected{kOpeningCommand};
        expected.insert(expected.end(), commands.begin(), commands.end());
        EXPECT_EQ(fake.WriteCalls(), expected);
        EXPECT_EQ(progress.points, c.points);
    }
}

TEST_F(SettingModeTest, LongBatchReportsTenBetweenCommands) {
    // 89 is the smallest count whose step is zero, since 90 / 91 rounds down to 0 while 88
    // commands still give 90 / 90 = 1.
    for (size_t count : {89u, 200u}) {
        progress.points.clear();
        EXPECT_EQ(SendBatch(std::vector<Bytes>(count, command), false, false), 1);
        // One 10 after the opening command and two for each command; the closing 100 is reported
        // on its own and does not depend on the step.
        std::vector<int32_t> expected(2 * count + 1, 10);
        expected.push_back(100);
        EXPECT_EQ(progress.points, expected);
    }
}

TEST_F(SettingModeTest, BatchWithBothFlagsEntersAndLeaves) {
    AnswerEnter(fake);
    EXPECT_EQ(SendBatch({command, second}, true, true), 1);
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kOpeningCommand, kEnterCommand, command, second, kLeaveCommand}));
    EXPECT_EQ(fake.Calls().front(), Call::Purge);
    // The same points as for two commands without the flags: entering and leaving add no points of
    // their own.
    EXPECT_EQ(progress.points, (std::vector<int32_t>{10, 32, 54, 54, 76, 100}));
}

// Unlike the single command, a batch whose enter step fails sends no leave command. The points
// show where it stopped: a lone 32 means that the first command was started but not finished, and
// the second 54 means the same for the second command.
TEST_F(SettingModeTest, BatchFailureRows) {
    const Bytes otherReply = {0x41};
    const struct {
        const char* name;
        size_t failingWrite; // 1-based; 0 = every write succeeds
        const Bytes* enterReply;
        int32_t result;
        std::vector<Bytes> written;
        std::vector<int32_t> points;
    } cases[] = {
        {"opening fails", 1, &kEnterAck, -60, {kOpeningCommand}, {}},
        {"enter send fails: no leave", 2, &kEnterAck, -60, {kOpeningCommand, kEnterCommand}, {10}},
        {"no acknowledgement: no leave", 0, &otherReply, -50, {kOpeningCommand, kEnterCommand}, {10}},
        {"first command fails: nothing after it",
         3,
         &kEnterAck,
         -60,
         {kOpeningCommand, kEnterCommand, command},
         {10, 32}},
        {"second command fails",
         4,
         &kEnterAck,
         -60,
         {kOpeningCommand, kEnterCommand, command, second},
         {10, 32, 54, 54}},
        {"leave fails: no 100",
         5,
         &kEnterAck,
         -60,
         {kOpeningCommand, kEnterCommand, command, second, kLeaveCommand},
         {10, 32, 54, 54, 76}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase(fake, progress, c.failingWrite);
        AnswerEnter(fake, *c.enterReply);
        EXPECT_EQ(SendBatch({command, second}, true, true), c.result);
        EXPECT_EQ(fake.WriteCalls(), c.written);
        EXPECT_EQ(progress.points, c.points);
    }
}

// Lengths are checked one at a time as the batch runs, not up front. The first command has
// therefore already gone out, and the second 54 has been reported, when the zero length ends the
// batch with -9998.
TEST_F(SettingModeTest, BatchCommandOfLengthZeroStopsTheBatch) {
    const std::vector<const uint8_t*> pointers = {command.data(), second.data()};
    const std::vector<uint32_t> lengths = {static_cast<uint32_t>(command.size()), 0};
    EXPECT_EQ(engine.SendBatchInSettingMode(&engine.custValueBuilder, pointers, lengths, false, false), -9998);
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kOpeningCommand, command}));
    EXPECT_EQ(progress.points, (std::vector<int32_t>{10, 32, 54, 54}));
}

TEST_F(SettingModeTest, BatchRejectsBadListsWithoutAnyTraffic) {
    const std::vector<const uint8_t*> two = {command.data(), second.data()};
    const std::vector<uint32_t> threeLengths = {8, 8, 8};
    const std::vector<uint32_t> twoLengths = {8, 8};
    // Lists of different lengths, empty lists and a missing builder are refused before the purge,
    // so the printer sees nothing of such a batch.
    EXPECT_EQ(engine.SendBatchInSettingMode(&engine.custValueBuilder, two, threeLengths, true, true), -9998);
    EXPECT_EQ(engine.SendBatchInSettingMode(&engine.custValueBuilder, {}, {}, true, true), -9998);
    EXPECT_EQ(engine.SendBatchInSettingMode(nullptr, two, twoLengths, true, true), -9998);
    EXPECT_TRUE(fake.events.empty());
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(SettingModeTest, EngineWithoutTransportFailsEveryStep) {
    // Both the whole transaction and its single steps must refuse a null transport themselves,
    // since each can be called alone.
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    EXPECT_EQ(detached.SendInSettingMode(&detached.custValueBuilder, command.data(), 8), -9998);
    EXPECT_EQ(detached.EnterUserSettingMode(&detached.custValueBuilder), -9998);
    EXPECT_EQ(detached.LeaveUserSettingMode(&detached.custValueBuilder), -9998);
}

TEST_F(SettingModeTest, TableCommandNeedsAKnownId) {
    // An unknown ID gives -9997, which MapBuilderStatus returns for builder status 1; the -9995
    // below belongs to status 4.
    EXPECT_EQ(engine.SendTableCommand(&engine.custValueBuilder, 69), -9997);
    EXPECT_EQ(engine.SendTableCommand(nullptr, 40), -9998);
    // ID 42 has a length but no bytes: the builder refuses it.
    EXPECT_EQ(engine.SendTableCommand(&engine.custValueBuilder, 42), -9995);
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(engine.SendTableCommand(&engine.custValueBuilder, 85), 1);
    // Only the table command itself is written: SendTableCommand adds no opening command.
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{{0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x0A}}));
}

TEST_F(SettingModeTest, BusyWriteInsideTheTransactionIsRetriedWithPauses) {
    AnswerEnter(fake);
    // Two good writes cover the opening and enter commands, so the busy status that takes no bytes
    // falls on the command itself.
    fake.writes = GoodWrites(2);
    fake.writes.push_back({0x80000007u, 0u});
    EXPECT_EQ(SendOne(), 1);
    EXPECT_EQ(pauses.Count(500), 1u);
    // Compares the accepted bytes joined together, not the single writes, because the command is
    // offered twice. A retry that lost or repeated bytes would show up here.
    EXPECT_EQ(fake.Written(), ([&] {
                  Bytes all = kOpeningCommand;
                  for (const Bytes* b : {&kEnterCommand, &command, &kLeaveCommand}) {
                      all.insert(all.end(), b->begin(), b->end());
                  }
                  return all;
              }()));
}

} // namespace
