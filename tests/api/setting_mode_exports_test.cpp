// StartSettingMode and ExitSettingMode: entering and leaving user setting mode
// at the host's request, with no opening command and no progress.
#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "support/fake_transport.h"
#include "support/setting_mode_bytes.h"

namespace {
using Call = FakeTransport::Call;

// Calls the two setting mode exports on a handle bound to a fake transport, and checks each result
// together with the transport calls it caused. The fixture installs a pause seam in the engine and
// registers a progress recorder, which has to stay empty since these exports report no progress.
// Handles that are null or have no transport are tested without the fixture.
class SettingModeExportsTest : public ::testing::Test {
protected:
    SettingModeExportsTest() {
        EngineFromHandle(handle)->pauseSeam = pauses.Seam();
        RegisterCallback(handle, &ProgressRecorder::Callback, &progress);
    }
    // The destructor body runs before the members are destroyed, so the transport, seam and
    // recorder still exist while the handle is finalized.
    ~SettingModeExportsTest() override { Finalize(&handle); }

    FakeTransport fake;
    PauseCounter pauses;
    ProgressRecorder progress;
    PrnifHandle handle = Initialize(&fake);
};

TEST_F(SettingModeExportsTest, StartPurgesOnceThenSendsOnlyTheEnterCommand) {
    // The second reply holds 0x37 0x20 0x00 after a stray 0x41 and is accepted; the third breaks
    // that run with 0x30 and gives -50. Silence takes 51 reads before -64.
    const struct {
        const char* name;
        std::optional<Bytes> reply;
        int32_t result;
        int reads;
    } cases[] = {
        {"acknowledged", kEnterAck, 1, 1},
        {"acknowledged after other bytes", Bytes{0x41, 0x37, 0x20, 0x00}, 1, 1},
        {"other bytes", Bytes{0x37, 0x20, 0x30, 0x00}, -50, 1},
        {"silence", std::nullopt, -64, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.events.clear();
        // Drops the previous row's answer; otherwise the silence row would still get a reply.
        fake.onWrite = nullptr;
        if (c.reply) {
            AnswerEnter(fake, *c.reply);
        }
        EXPECT_EQ(StartSettingMode(handle), c.result);
        EXPECT_EQ(fake.Calls().front(), Call::Purge);
        EXPECT_EQ(fake.Count(Call::Purge), 1);
        EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kEnterCommand}));
        EXPECT_EQ(fake.Count(Call::Read), c.reads);
    }
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(SettingModeExportsTest, ExitSendsOnlyTheLeaveCommand) {
    EXPECT_EQ(ExitSettingMode(handle), 1);
    // Comparing the whole list also proves that leaving neither purges nor waits for a reply.
    EXPECT_EQ(fake.Calls(), (std::vector<Call>{Call::GetStatus, Call::Write}));
    EXPECT_EQ(fake.WriteCalls(), (std::vector<Bytes>{kLeaveCommand}));
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(SettingModeExportsTest, ExitReturnsTheSendResult) {
    fake.statuses = {0x80000001u};
    EXPECT_EQ(ExitSettingMode(handle), -60);
}

TEST(SettingModeExportsArguments, MissingHandleOrTransport) {
    EXPECT_EQ(StartSettingMode(nullptr), -9998);
    EXPECT_EQ(ExitSettingMode(nullptr), -9998);
    PrnifHandle detached = Initialize(nullptr);
    EXPECT_EQ(StartSettingMode(detached), -9998);
    EXPECT_EQ(ExitSettingMode(detached), -9998);
    Finalize(&detached);
}

} // namespace
