// Loads the shared library by name and calls the exports through dlsym, the way
// a host application does.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "support/fake_transport.h"

#ifndef PRNIF_SHARED_LIBRARY_PATH
#error "PRNIF_SHARED_LIBRARY_PATH names the built shared library"
#endif

namespace {
// Opens the built shared library at run time and calls it purely through function pointers looked
// up by name, so a renamed, mangled or hidden export fails here although directly linked tests
// might still pass. SharedLibrary owns the dlopen handle, and the pointers from Find are good only
// while that object lives. The test resolves six exports first, then takes one handle through
// registration, a mode change over a fake transport, command building and release.
class SharedLibrary {
public:
    // RTLD_NOW makes an unresolved symbol fail the load itself instead of a later call; RTLD_LOCAL
    // keeps the library's names out of the global lookup scope.
    SharedLibrary() : handle_(dlopen(PRNIF_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~SharedLibrary() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    // Fn is taken on trust: dlsym knows only the name, so the alias must match the export's real
    // signature. An unknown name gives null.
    template <class Fn> Fn Find(const char* name) const { return reinterpret_cast<Fn>(dlsym(handle_, name)); }
    bool Loaded() const { return handle_ != nullptr; }

private:
    void* handle_;
};

using InitializeFn = PrnifHandle (*)(CHostTransport*);
using FinalizeFn = void (*)(PrnifHandle*);
using RegisterFn = int32_t (*)(PrnifHandle, ProgressCallback, void*);
using UnregisterFn = int32_t (*)(PrnifHandle);
using ModeChangeFn = int32_t (*)(PrnifHandle, uint32_t);
using ModeCommandFn = int32_t (*)(PrnifHandle, uint32_t, uint8_t*, uint32_t, uint32_t*);

TEST(HostLoadsLibrary, CallsTheExportsByName) {
    // Declared first and so destroyed last, after every object whose address the library was
    // given.
    SharedLibrary library;
    ASSERT_TRUE(library.Loaded()) << dlerror();
    auto initialize = library.Find<InitializeFn>("Initialize");
    auto finalize = library.Find<FinalizeFn>("Finalize");
    auto registerCallback = library.Find<RegisterFn>("RegisterCallback");
    auto unregisterCallback = library.Find<UnregisterFn>("UnregisterCallback");
    auto modeChange = library.Find<ModeChangeFn>("RealtimeModeChange");
    auto modeCommand = library.Find<ModeCommandFn>("GetRealtimeModeChangeCommand");
    ASSERT_TRUE(initialize && finalize && registerCallback && unregisterCallback && modeChange && modeCommand);
    // Internal names stay hidden.
    EXPECT_EQ(library.Find<void*>("MapTransportStatus"), nullptr);

    FakeTransport fake;
    fake.QueueReply({0x37, 0x5C, 0x30, 0x00});
    PrnifHandle handle = initialize(&fake);
    ASSERT_NE(handle, nullptr);
    ProgressRecorder recorder;
    EXPECT_EQ(registerCallback(handle, &ProgressRecorder::Callback, &recorder), 1);
    EXPECT_EQ(modeChange(handle, 18), 1);
    EXPECT_EQ(fake.Written(), (Bytes{0x10, 0x14, 0x06, 0x00, 0x12, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}));

    // The buffer has exactly the 12 bytes the command needs, and length starts at 0, so the 12
    // checked below must come from the call.
    uint8_t command[12] = {};
    uint32_t length = 0;
    EXPECT_EQ(modeCommand(handle, 0, command, sizeof command, &length), 1);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(modeCommand(nullptr, 0, command, sizeof command, &length), -9998);
    EXPECT_EQ(unregisterCallback(handle), 1);
    finalize(&handle);
    EXPECT_EQ(handle, nullptr);
}
} // namespace
