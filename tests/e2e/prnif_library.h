// The shared library as a host sees it: loaded by name with dlopen, the
// nineteen exports looked up with dlsym.
#pragma once

#include <dlfcn.h>

#include <string>

#include "prnif/prnif.h"

#ifndef PRNIF_SHARED_LIBRARY_PATH
#error "PRNIF_SHARED_LIBRARY_PATH names the built shared library"
#endif

namespace prnif::e2e {

// Binds the library's exports at run time and offers them as typed function pointers. The first
// Get() runs Load, which opens the library, looks up each name and collects failures in error;
// later calls return the same object. Nothing is thrown, and a missing export leaves its pointer
// null, so error must be checked before any call, as the fixture does in SetUp. The signatures are
// kept in step with the library by hand, since dlsym carries no type information.
struct PrnifLibrary {
    PrnifHandle(PRNIF_CALL* Initialize)(CHostTransport*) = nullptr;
    void(PRNIF_CALL* Finalize)(PrnifHandle*) = nullptr;
    int32_t(PRNIF_CALL* RegisterCallback)(PrnifHandle, ProgressCallback, void*) = nullptr;
    int32_t(PRNIF_CALL* UnregisterCallback)(PrnifHandle) = nullptr;
    int32_t(PRNIF_CALL* GetCommunicationInterfaceSetting)(PrnifHandle, CommunicationIFSettings*, int32_t) = nullptr;
    int32_t(PRNIF_CALL* SetInterfaceSelectionSetting)(PrnifHandle, uint32_t) = nullptr;
    int32_t(PRNIF_CALL* SetIFUSBClassSetting)(PrnifHandle, uint32_t, const uint16_t*) = nullptr;
    int32_t(PRNIF_CALL* SetIFSirialBaudrateSetting)(PrnifHandle, int32_t, const uint16_t*) = nullptr;
    int32_t(PRNIF_CALL* SetIFSerialSettings)(PrnifHandle, const CommunicationIFSettings*) = nullptr;
    int32_t(PRNIF_CALL* SetIFBTSettings)(PrnifHandle, const CommunicationIFSettings*) = nullptr;
    int32_t(PRNIF_CALL* StartSettingMode)(PrnifHandle) = nullptr;
    int32_t(PRNIF_CALL* ExitSettingMode)(PrnifHandle) = nullptr;
    int32_t(PRNIF_CALL* RealtimeModeChange)(PrnifHandle, uint32_t) = nullptr;
    int32_t(PRNIF_CALL* GetBluetoothSecurtySettings)(PrnifHandle, BluetoothSecuritySettings*) = nullptr;
    int32_t(PRNIF_CALL* SetBluetoothSecurtySettings)(PrnifHandle, const BluetoothSecuritySettings*) = nullptr;
    int32_t(PRNIF_CALL* GetCommand)(PrnifHandle, uint32_t, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t,
                                    uint32_t*) = nullptr;
    int32_t(PRNIF_CALL* GetRealtimeModeChangeCommand)(PrnifHandle, uint32_t, uint8_t*, uint32_t, uint32_t*) = nullptr;
    int32_t(PRNIF_CALL* GetBluetoothIFSetting)(PrnifHandle, uint32_t, uint8_t*, uint32_t, uint32_t*) = nullptr;
    int32_t(PRNIF_CALL* SetBluetoothIFSetting)(PrnifHandle, uint32_t, const uint8_t*, uint32_t) = nullptr;

    // Empty when every export was found; otherwise what is missing.
    std::string error;

    // Loaded once for the whole test program and never unloaded.
    static const PrnifLibrary& Get() {
        // Initialised on the first call, and thread-safe by the language's rules for local
        // statics. A failed load is kept as well: every later test sees the same error and no new
        // attempt is made.
        static const PrnifLibrary library = Load();
        return library;
    }

private:
    static PrnifLibrary Load() {
        PrnifLibrary library;
        // RTLD_NOW resolves the library's own undefined symbols here, so an unresolved one fails
        // the load instead of a later call. RTLD_LOCAL keeps its symbols from being used to
        // resolve libraries loaded afterwards.
        void* handle = dlopen(PRNIF_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // Read straight after the failure, because dlerror reports the latest error and then
            // clears it. The early return leaves every pointer null.
            library.error = std::string("dlopen: ") + dlerror();
            return library;
        }
        // Takes the pointer type from the member passed in. That parameter is a reference, so the
        // reference is stripped to give the cast a plain function pointer type. A missing name
        // does not stop the search, so one run lists them all.
        auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (function == nullptr) {
                library.error += std::string(" ") + name;
            }
        };
        find(library.Initialize, "Initialize");
        find(library.Finalize, "Finalize");
        find(library.RegisterCallback, "RegisterCallback");
        find(library.UnregisterCallback, "UnregisterCallback");
        find(library.GetCommunicationInterfaceSetting, "GetCommunicationInterfaceSetting");
        find(library.SetInterfaceSelectionSetting, "SetInterfaceSelectionSetting");
        find(library.SetIFUSBClassSetting, "SetIFUSBClassSetting");
        // dlsym matches names letter by letter, so the string must be spelled exactly as the
        // library exports it.
        find(library.SetIFSirialBaudrateSetting, "SetIFSirialBaudrateSetting");
        find(library.SetIFSerialSettings, "SetIFSerialSettings");
        find(library.SetIFBTSettings, "SetIFBTSettings");
        find(library.StartSettingMode, "StartSettingMode");
        find(library.ExitSettingMode, "ExitSettingMode");
        find(library.RealtimeModeChange, "RealtimeModeChange");
        find(library.GetBluetoothSecurtySettings, "GetBluetoothSecurtySettings");
        find(library.SetBluetoothSecurtySettings, "SetBluetoothSecurtySettings");
        find(library.GetCommand, "GetCommand");
        find(library.GetRealtimeModeChangeCommand, "GetRealtimeModeChangeCommand");
        find(library.GetBluetoothIFSetting, "GetBluetoothIFSetting");
        find(library.SetBluetoothIFSetting, "SetBluetoothIFSetting");
        if (!library.error.empty()) {
            // Each name was added with a space in front, so two missing exports read "missing
            // exports: Initialize GetCommand".
            library.error = "missing exports:" + library.error;
        }
        return library;
    }
};

} // namespace prnif::e2e
