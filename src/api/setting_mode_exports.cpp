// The exports that put the printer into user setting mode and take it out
// again at the host's request, outside any transaction.
#include "api/export_guard.h"

extern "C" {

PRNIF_API int32_t PRNIF_CALL StartSettingMode(PrnifHandle handle) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] {
        CComuIFSetEngine* engine = EngineFromHandle(handle);
        CKVCustumValue builder;
        engine->PurgeTransport();
        return engine->EnterUserSettingMode(&builder);
    });
}

PRNIF_API int32_t PRNIF_CALL ExitSettingMode(PrnifHandle handle) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] {
        CKVCustumValue builder;
        return EngineFromHandle(handle)->LeaveUserSettingMode(&builder);
    });
}

} // extern "C"
