// A Windows host in miniature: loads prnif.dll by name with LoadLibrary, finds the
// nineteen exports with GetProcAddress, and reads and writes the settings of the
// simulated printer compiled into this program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prnif/prnif.h"
#include "sim/simulated_printer.h"

namespace {

using prnif::sim::CSimulatedPrinter;
using prnif::sim::DefaultState;
using prnif::sim::PrinterState;
using prnif::sim::SetItemText;

#define PRNIF_FOR_EACH_EXPORT(X)                                                                                       \
    X(Initialize)                                                                                                      \
    X(Finalize)                                                                                                        \
    X(RegisterCallback)                                                                                                \
    X(UnregisterCallback)                                                                                              \
    X(GetCommunicationInterfaceSetting)                                                                                \
    X(SetInterfaceSelectionSetting)                                                                                    \
    X(SetIFUSBClassSetting)                                                                                            \
    X(SetIFSirialBaudrateSetting)                                                                                      \
    X(SetIFSerialSettings)                                                                                             \
    X(SetIFBTSettings)                                                                                                 \
    X(StartSettingMode)                                                                                                \
    X(ExitSettingMode)                                                                                                 \
    X(RealtimeModeChange)                                                                                              \
    X(GetBluetoothSecurtySettings)                                                                                     \
    X(SetBluetoothSecurtySettings)                                                                                     \
    X(GetCommand)                                                                                                      \
    X(GetRealtimeModeChangeCommand)                                                                                    \
    X(GetBluetoothIFSetting)                                                                                           \
    X(SetBluetoothIFSetting)

// The exports as a host sees them: pointers of the header's declared types
// (the standard calling convention included), found by name at run time.
struct Exports {
#define PRNIF_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    PRNIF_FOR_EACH_EXPORT(PRNIF_DECLARE_POINTER)
#undef PRNIF_DECLARE_POINTER
};

class LoadedDll {
public:
    LoadedDll() : module(LoadLibraryA("prnif.dll")) {
        if (module == nullptr) {
            return;
        }
        // FARPROC goes through the generic function-pointer type on its way to the real one.
#define PRNIF_FIND(name)                                                                                               \
    exports.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void (*)()>(GetProcAddress(module, #name)));
        PRNIF_FOR_EACH_EXPORT(PRNIF_FIND)
#undef PRNIF_FIND
    }
    ~LoadedDll() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    bool Found(const char* name) const {
        return module != nullptr && GetProcAddress(module, name) != nullptr;
    }

    HMODULE module;
    Exports exports;
};

struct ProgressLog {
    std::vector<int32_t> points;
    static void PRNIF_CALL Record(int32_t percent, void* userData) {
        static_cast<ProgressLog*>(userData)->points.push_back(percent);
    }
};

// A printer whose every item differs from the simulator's default, so that a
// value read back cannot come from a default on either side.
PrinterState DistinctState() {
    PrinterState state = DefaultState();
    state.interfaceSelection = 0x0103;
    state.usbClass = 2;
    state.baudRate = 19200;
    state.serialItems = {{2, 0x05}, {3, 0x06}, {4, 0x07}};
    SetItemText(state, '0', "wine-item-0");
    SetItemText(state, '1', "Printer under Wine");
    SetItemText(state, 'A', "item A of the printer under Wine, sent in two parts");
    state.interfaceInfoO = {0x3231, 0x3433};
    return state;
}

class DllHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dll.module, nullptr) << "LoadLibrary(\"prnif.dll\") failed with error " << GetLastError();
    }

    // Reads every item the record can hold and checks it against the printer's state.
    void ExpectFullReadMatches(PrnifHandle handle, const PrinterState& state) {
        CommunicationIFSettings settings;
        std::memset(&settings, 0, sizeof settings);
        settings.selectMask = PRNIF_SEL_ALL;
        ASSERT_EQ(api.GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);
        EXPECT_EQ(settings.customValue10, state.interfaceSelection);
        EXPECT_EQ(settings.usbClass, state.usbClass);
        EXPECT_EQ(settings.baudRate, static_cast<int32_t>(state.baudRate));
        EXPECT_EQ(settings.serialItem2, state.serialItems.at(2));
        EXPECT_EQ(settings.serialItem3, state.serialItems.at(3));
        EXPECT_EQ(settings.serialItem4, state.serialItems.at(4));
        EXPECT_EQ(std::string(settings.btItem0), prnif::sim::ItemText(state, '0'));
        EXPECT_EQ(std::string(settings.btItem1), prnif::sim::ItemText(state, '1'));
        EXPECT_EQ(std::string(settings.btItemA), prnif::sim::ItemText(state, 'A'));
        EXPECT_EQ(settings.interfaceInfo1, state.interfaceInfoO.first);
        EXPECT_EQ(settings.interfaceInfo2, state.interfaceInfoO.second);
    }

    LoadedDll dll;
    const Exports& api = dll.exports;
};

TEST_F(DllHost, FindsExactlyTheNineteenExportsByTheirPlainNames) {
#define PRNIF_EXPECT_FOUND(name) EXPECT_NE(api.name, nullptr) << #name;
    PRNIF_FOR_EACH_EXPORT(PRNIF_EXPECT_FOUND)
#undef PRNIF_EXPECT_FOUND
    // Neither the 32-bit decorated form nor the library's internal names are exported.
    for (const char* hidden : {"Initialize@4", "_Initialize@4", "MapTransportStatus", "MapBuilderStatus"}) {
        EXPECT_FALSE(dll.Found(hidden)) << hidden;
    }
}

TEST_F(DllHost, EveryExportThatReturnsACodeRejectsANullHandle) {
    // Called through the pointers found by name: a calling-convention mismatch
    // would show here as a wrong result or a broken stack.
    uint8_t buffer[16] = {};
    uint32_t length = 0;
    uint16_t selection = 1;
    CommunicationIFSettings settings{};
    BluetoothSecuritySettings security{};
    const int32_t results[] = {
        api.RegisterCallback(nullptr, &ProgressLog::Record, &length),
        api.UnregisterCallback(nullptr),
        api.GetCommunicationInterfaceSetting(nullptr, &settings, 0),
        api.SetInterfaceSelectionSetting(nullptr, 1),
        api.SetIFUSBClassSetting(nullptr, 1, &selection),
        api.SetIFSirialBaudrateSetting(nullptr, 9600, &selection),
        api.SetIFSerialSettings(nullptr, &settings),
        api.SetIFBTSettings(nullptr, &settings),
        api.StartSettingMode(nullptr),
        api.ExitSettingMode(nullptr),
        api.RealtimeModeChange(nullptr, 18),
        api.GetBluetoothSecurtySettings(nullptr, &security),
        api.SetBluetoothSecurtySettings(nullptr, &security),
        api.GetCommand(nullptr, 1, 1, buffer, 1, buffer, sizeof buffer, &length),
        api.GetRealtimeModeChangeCommand(nullptr, 18, buffer, sizeof buffer, &length),
        api.GetBluetoothIFSetting(nullptr, '1', buffer, sizeof buffer, &length),
        api.SetBluetoothIFSetting(nullptr, '1', buffer, 1),
    };
    for (size_t i = 0; i < std::size(results); ++i) {
        EXPECT_EQ(results[i], PRNIF_ERR_MISSING_INPUT) << "export #" << i;
    }
    PrnifHandle none = nullptr;
    api.Finalize(&none);
    api.Finalize(nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST_F(DllHost, ReadsEveryItemOfTheSimulatedPrinter) {
    CSimulatedPrinter printer(DistinctState());
    PrnifHandle handle = api.Initialize(&printer);
    ASSERT_NE(handle, nullptr);
    ProgressLog progress;
    ASSERT_EQ(api.RegisterCallback(handle, &ProgressLog::Record, &progress), PRNIF_OK);

    ExpectFullReadMatches(handle, printer.State());

    ASSERT_FALSE(progress.points.empty());
    EXPECT_EQ(progress.points.front(), 0);
    EXPECT_EQ(progress.points.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.points.begin(), progress.points.end()));
    api.Finalize(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(DllHost, WritesTheBaudRateAndSelectionAndReadsThemBack) {
    CSimulatedPrinter printer(DistinctState());
    PrnifHandle handle = api.Initialize(&printer);
    ASSERT_NE(handle, nullptr);

    const uint16_t selection = 0x0201;
    ASSERT_EQ(api.SetIFSirialBaudrateSetting(handle, 115200, &selection), PRNIF_OK);
    const PrinterState after = printer.State();
    EXPECT_EQ(after.baudRate, 115200u);
    EXPECT_EQ(after.interfaceSelection, selection);
    // The baud-rate write enters user setting mode itself and leaves it again.
    EXPECT_FALSE(after.userSettingMode);

    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BAUD_RATE | PRNIF_SEL_CUSTOM_VALUE_10;
    ASSERT_EQ(api.GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);
    EXPECT_EQ(settings.baudRate, 115200);
    EXPECT_EQ(settings.customValue10, selection);
    api.Finalize(&handle);
}

// ---------------------------------------------------------------------------
// A transport laid out by hand the way every Windows C++ compiler lays out a
// class with six virtual functions and no virtual destructor: the object's
// first word points to a table of six functions, each called with the object
// as its hidden first argument (__thiscall on 32-bit Windows). This is also
// what a C host builds, and it proves the library relies on nothing more.
// ---------------------------------------------------------------------------
#if defined(_WIN64)
#define PRNIF_MEMBER_CALL
#else
#define PRNIF_MEMBER_CALL __thiscall
#endif

struct ForeignTransport;
struct ForeignTransportTable {
    void(PRNIF_MEMBER_CALL* reserved1)(ForeignTransport* self);
    uint32_t(PRNIF_MEMBER_CALL* read)(ForeignTransport* self, uint8_t* buffer, uint32_t capacity, uint32_t* count,
                                      int32_t timeout);
    uint32_t(PRNIF_MEMBER_CALL* write)(ForeignTransport* self, const uint8_t* data, uint32_t size, uint32_t* count,
                                       int32_t timeout);
    uint32_t(PRNIF_MEMBER_CALL* getStatus)(ForeignTransport* self);
    void(PRNIF_MEMBER_CALL* reserved5)(ForeignTransport* self);
    uint32_t(PRNIF_MEMBER_CALL* purge)(ForeignTransport* self);
};

struct ForeignTransport {
    const ForeignTransportTable* table;
    CSimulatedPrinter* printer;
    std::string calls; // one letter per call, in order
};

void PRNIF_MEMBER_CALL ForeignReserved1(ForeignTransport* self) {
    self->calls += '1';
}
uint32_t PRNIF_MEMBER_CALL ForeignRead(ForeignTransport* self, uint8_t* buffer, uint32_t capacity, uint32_t* count,
                                       int32_t timeout) {
    self->calls += 'R';
    return self->printer->Read(buffer, capacity, count, timeout);
}
uint32_t PRNIF_MEMBER_CALL ForeignWrite(ForeignTransport* self, const uint8_t* data, uint32_t size, uint32_t* count,
                                        int32_t timeout) {
    self->calls += 'W';
    return self->printer->Write(data, size, count, timeout);
}
uint32_t PRNIF_MEMBER_CALL ForeignGetStatus(ForeignTransport* self) {
    self->calls += 'S';
    return self->printer->GetStatus();
}
void PRNIF_MEMBER_CALL ForeignReserved5(ForeignTransport* self) {
    self->calls += '5';
}
uint32_t PRNIF_MEMBER_CALL ForeignPurge(ForeignTransport* self) {
    self->calls += 'P';
    return self->printer->Purge();
}

constexpr ForeignTransportTable kForeignTable = {&ForeignReserved1, &ForeignRead,      &ForeignWrite,
                                                 &ForeignGetStatus, &ForeignReserved5, &ForeignPurge};

TEST_F(DllHost, WorksWithATransportThatAnotherCompilerLaidOut) {
    CSimulatedPrinter printer(DistinctState());
    ForeignTransport foreign{&kForeignTable, &printer, {}};
    PrnifHandle handle = api.Initialize(reinterpret_cast<CHostTransport*>(&foreign));
    ASSERT_NE(handle, nullptr);

    ExpectFullReadMatches(handle, printer.State());
    EXPECT_EQ(foreign.calls.find_first_of("15"), std::string::npos) << "the two free slots are never called";

    // A write transaction purges first and asks for the line's state before its
    // first write: the slots must be called in exactly that order.
    foreign.calls.clear();
    ASSERT_EQ(api.SetInterfaceSelectionSetting(handle, 4), PRNIF_OK);
    EXPECT_EQ(printer.State().interfaceSelection, 4);
    EXPECT_EQ(foreign.calls.substr(0, 3), "PSW") << foreign.calls;
    EXPECT_NE(foreign.calls.find('R'), std::string::npos) << foreign.calls;
    EXPECT_EQ(foreign.calls.find_first_of("15"), std::string::npos) << foreign.calls;
    api.Finalize(&handle);
}

} // namespace
