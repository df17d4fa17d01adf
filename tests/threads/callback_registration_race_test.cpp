// The progress callback may be registered and removed from another thread
// while an operation on the handle runs and reports progress. Built under
// ThreadSanitizer in CI, this test must run without a report.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "commands/kv_communication_if_setting.h"
#include "commands/kv_custum_value.h"
#include "support/fake_transport.h"

namespace {

// Touched by the callbacks on the operation thread and read by the test at the
// end; atomics, because a callback may run while the other thread registers.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<int> outOfRange{0};
};

void PRNIF_CALL FirstCallback(int32_t percent, void* userData) {
    auto* log = static_cast<CallbackLog*>(userData);
    log->calls.fetch_add(1);
    if (percent < 0 || percent > 100) {
        log->outOfRange.fetch_add(1);
    }
}

void PRNIF_CALL SecondCallback(int32_t percent, void* userData) {
    FirstCallback(percent, userData);
}

template <class Builder> Bytes Command(int32_t id) {
    Builder builder;
    Bytes bytes(Builder::GetCommandLength(id));
    uint32_t length = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(builder.BuildCommand(id, bytes.data(), &length), 0);
    bytes.resize(length);
    return bytes;
}

TEST(CallbackRegistration, AnotherThreadRegistersAndUnregistersWhileOperationsReportProgress) {
    FakeTransport fake;
    PauseCounter pauses;
    const Bytes enter = Command<CKVCustumValue>(40);
    const Bytes usbClassQuery = Command<CKVCommunicationIFSetting>(92);
    const Bytes baudRateQuery = Command<CKVCommunicationIFSetting>(90);
    fake.onWrite = [&](const Bytes& accepted) {
        if (accepted == enter) {
            fake.QueueReply({0x37, 0x20, 0x00});
        } else if (accepted == usbClassQuery) {
            fake.QueueReply({0x37, 0x52, 0x31, 0x1F, 0x33, 0x00});
        } else if (accepted == baudRateQuery) {
            fake.QueueReply({0x37, 0x33, 0x31, 0x1F, 0x39, 0x36, 0x30, 0x30, 0x00});
        }
    };
    PrnifHandle handle = Initialize(&fake);
    ASSERT_NE(handle, nullptr);
    EngineFromHandle(handle)->pauseSeam = pauses.Seam();

    CallbackLog first;
    CallbackLog second;
    std::atomic<bool> stop{false};
    std::atomic<int> registrations{0};
    std::thread registrar([&] {
        while (!stop.load()) {
            EXPECT_EQ(RegisterCallback(handle, &FirstCallback, &first), PRNIF_OK);
            EXPECT_EQ(UnregisterCallback(handle), PRNIF_OK);
            EXPECT_EQ(RegisterCallback(handle, &SecondCallback, &second), PRNIF_OK);
            registrations.fetch_add(1);
        }
        EXPECT_EQ(UnregisterCallback(handle), PRNIF_OK);
    });

    // Keep the operations going at least until the other thread has been round
    // its loop a few times, so that the two really overlap.
    CommunicationIFSettings settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.selectMask = PRNIF_SEL_USB_CLASS | PRNIF_SEL_BAUD_RATE;
    CommunicationIFSettings serial = settings;
    serial.baudRate = 19200;
    serial.selectMask = PRNIF_SEL_BAUD_RATE;
    int rounds = 0;
    const auto overlapped = [&] { return registrations.load() >= 20 && first.calls.load() + second.calls.load() > 0; };
    for (; rounds < 200 || (!overlapped() && rounds < 20000); ++rounds) {
        ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);
        ASSERT_EQ(SetInterfaceSelectionSetting(handle, 0x0102), PRNIF_OK);
        ASSERT_EQ(SetIFSerialSettings(handle, &serial), PRNIF_OK);
        fake.events.clear();
    }
    stop.store(true);
    registrar.join();

    EXPECT_TRUE(overlapped()) << "the registrations never overlapped the operations";
    EXPECT_EQ(first.outOfRange.load() + second.outOfRange.load(), 0);
    EXPECT_EQ(settings.usbClass, 3);
    EXPECT_EQ(settings.baudRate, 9600);
    Finalize(&handle);
}

} // namespace
