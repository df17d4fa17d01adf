// The exports that create and destroy the engine and register the progress callback.
#include <new>

#include "api/export_guard.h"

extern "C" {

PRNIF_API PrnifHandle PRNIF_CALL Initialize(CHostTransport* transport) {
    // No result code exists for a failed creation: the host gets a null handle,
    // which every other export rejects with PRNIF_ERR_MISSING_INPUT and Finalize
    // ignores.
    try {
        return new (std::nothrow) CComuIFSetEngine(transport);
    } catch (...) {
        return nullptr;
    }
}

PRNIF_API void PRNIF_CALL Finalize(PrnifHandle* handle) {
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    delete EngineFromHandle(*handle);
    *handle = nullptr;
}

PRNIF_API int32_t PRNIF_CALL RegisterCallback(PrnifHandle handle, ProgressCallback callback, void* userData) {
    if (handle == nullptr || callback == nullptr || userData == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] { return EngineFromHandle(handle)->RegisterCallback(callback, userData); });
}

PRNIF_API int32_t PRNIF_CALL UnregisterCallback(PrnifHandle handle) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] { return EngineFromHandle(handle)->UnregisterCallback(); });
}

} // extern "C"
