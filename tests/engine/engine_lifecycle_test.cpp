// Callback registration and progress reporting of an engine.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/comu_if_set_engine.h"
#include "engine/dip_sw_engine.h"
#include "support/fake_transport.h"

namespace {
// Walks one engine through its whole registration life: silent before RegisterCallback, reporting
// while registered and silent again after UnregisterCallback.
TEST(EngineProgress, ReportsThroughTheRegisteredCallbackWithItsUserData) {
    CComuIFSetEngine engine(nullptr);
    ProgressRecorder recorder;
    engine.ReportProgress(5); // nothing registered: nothing happens
    ASSERT_EQ(engine.RegisterCallback(&ProgressRecorder::Callback, &recorder), 1);
    engine.ReportProgress(0);
    engine.ReportProgress(100);
    EXPECT_EQ(recorder.points, (std::vector<int32_t>{0, 100}));
    ASSERT_EQ(engine.UnregisterCallback(), 1);
    engine.ReportProgress(50);
    // The size is still 2, so the 50 reported after unregistering did not reach the recorder.
    EXPECT_EQ(recorder.points.size(), 2u);
    EXPECT_EQ(engine.userData.load(), &recorder); // user data stays until replaced
}

TEST(EngineConstruction, StartsEmptyAndTemporaryEnginesBorrowTransportAndPauses) {
    FakeTransport fake;
    PauseCounter pauses;
    CComuIFSetEngine engine(&fake, pauses.Seam());
    EXPECT_EQ(engine.transport, &fake);
    EXPECT_EQ(engine.callback.load(), nullptr);
    EXPECT_EQ(engine.replyBuffer, nullptr);
    EXPECT_EQ(engine.replyLength, 0);
    ProgressRecorder recorder;
    engine.RegisterCallback(&ProgressRecorder::Callback, &recorder);

    // Building an engine from another takes over its transport but not its callback, so progress
    // of the temporary engine stays hidden from the host.
    CDipSWEngine temporary(engine);
    EXPECT_EQ(temporary.transport, &fake);
    EXPECT_EQ(temporary.callback.load(), nullptr);
    temporary.ReportProgress(10);
    EXPECT_TRUE(recorder.points.empty());
    EXPECT_EQ(temporary.ReceiveReply(2), -64);
    // A poll bound of 2 means three reads with two pauses between them. Both pauses land in the
    // first engine's counter, which shows that the pause seam was taken over too.
    EXPECT_EQ(pauses.Count(100), 2u);
}
} // namespace

namespace {
// Each callback checks that it receives the user data registered with it.
struct Tag {
    std::atomic<int> mismatches{0};
    std::atomic<int> calls{0};
};
Tag firstTag;
Tag secondTag;
void PRNIF_CALL FirstOnly(int32_t, void* userData) {
    firstTag.calls.fetch_add(1);
    // The callback and its user data must be read as one pair; a report that mixes two
    // registrations shows up here.
    if (userData != &firstTag) {
        firstTag.mismatches.fetch_add(1);
    }
}
void PRNIF_CALL SecondOnly(int32_t, void* userData) {
    secondTag.calls.fetch_add(1);
    if (userData != &secondTag) {
        secondTag.mismatches.fetch_add(1);
    }
}

TEST(EngineProgress, NeverPairsOneRegistrationsCallbackWithAnothersUserData) {
    CComuIFSetEngine engine(nullptr);
    std::atomic<bool> stop{false};
    std::thread registrar([&] {
        while (!stop.load()) {
            engine.RegisterCallback(&FirstOnly, &firstTag);
            engine.RegisterCallback(&SecondOnly, &secondTag);
        }
    });
    // The count alone could run out before the registrar thread has installed both callbacks, so
    // the loop goes on until each was called at least once.
    for (int i = 0; i < 200000 || firstTag.calls.load() == 0 || secondTag.calls.load() == 0; ++i) {
        engine.ReportProgress(50);
    }
    // The registrar loops until it sees this flag, so it must be set before join or the test would
    // hang.
    stop.store(true);
    registrar.join();
    EXPECT_EQ(firstTag.mismatches.load(), 0);
    EXPECT_EQ(secondTag.mismatches.load(), 0);
}
} // namespace
