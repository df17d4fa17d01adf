// Initialize, Finalize and the callback registration exports.
#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "support/fake_transport.h"

namespace {
// Checks what creating, releasing and registering do to the engine behind a handle, using
// EngineFromHandle to look at the stored transport, callback and user data directly. This empty
// callback is a second address, distinct from the recorder's, so that a replaced registration can
// be told from a kept one. No test here sends anything to a printer.
void PRNIF_CALL OtherCallback(int32_t, void*) {}

TEST(InitializeFinalize, HandleLifecycle) {
    FakeTransport fake;
    PrnifHandle handle = Initialize(&fake);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(EngineFromHandle(handle)->transport, &fake);
    Finalize(&handle);
    EXPECT_EQ(handle, nullptr);
    Finalize(&handle); // the variable holds null: nothing happens
    Finalize(nullptr);
    EXPECT_TRUE(fake.events.empty()); // creating and destroying never talks to the printer
}

// A null transport still yields a usable handle; it is the later reads and writes that refuse to
// run without one.
TEST(InitializeFinalize, NullTransportIsAccepted) {
    PrnifHandle handle = Initialize(nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(EngineFromHandle(handle)->transport, nullptr);
    Finalize(&handle);
}

TEST(Callbacks, RegistrationRules) {
    PrnifHandle handle = Initialize(nullptr);
    ProgressRecorder recorder;
    int other = 0;
    // One argument is null in each of these three calls, so each is refused for that argument
    // alone.
    EXPECT_EQ(RegisterCallback(nullptr, &ProgressRecorder::Callback, &recorder), -9998);
    EXPECT_EQ(RegisterCallback(handle, nullptr, &recorder), -9998);
    EXPECT_EQ(RegisterCallback(handle, &ProgressRecorder::Callback, nullptr), -9998);
    EXPECT_EQ(EngineFromHandle(handle)->callback.load(), nullptr);

    ASSERT_EQ(RegisterCallback(handle, &ProgressRecorder::Callback, &recorder), 1);
    // A failed registration leaves the earlier one in force.
    EXPECT_EQ(RegisterCallback(handle, &OtherCallback, nullptr), -9998);
    // Both halves are checked, since a refused call that had stored just its callback would pair
    // it with the wrong user data.
    EXPECT_EQ(EngineFromHandle(handle)->callback.load(), &ProgressRecorder::Callback);
    EXPECT_EQ(EngineFromHandle(handle)->userData.load(), &recorder);
    // A later registration replaces both.
    ASSERT_EQ(RegisterCallback(handle, &OtherCallback, &other), 1);
    EXPECT_EQ(EngineFromHandle(handle)->callback.load(), &OtherCallback);
    EXPECT_EQ(EngineFromHandle(handle)->userData.load(), &other);

    EXPECT_EQ(UnregisterCallback(nullptr), -9998);
    EXPECT_EQ(UnregisterCallback(handle), 1);
    // Unregistering with nothing registered succeeds too, so a host need not track its state.
    EXPECT_EQ(UnregisterCallback(handle), 1);
    EXPECT_EQ(EngineFromHandle(handle)->callback.load(), nullptr);
    // Unregistering clears the callback only; the user data pointer keeps its last value.
    EXPECT_EQ(EngineFromHandle(handle)->userData.load(), &other);
    Finalize(&handle);
}
} // namespace
