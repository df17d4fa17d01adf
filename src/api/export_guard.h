// Every export runs its body through GuardExport, so that no exception ever
// reaches the host: an exhausted heap becomes PRNIF_ERR_NO_MEMORY, anything
// else PRNIF_ERR_UNKNOWN.
#pragma once

#include <cstdint>
#include <new>

#include "engine/comu_if_set_engine.h"
#include "prnif/prnif.h"

template <class Body> int32_t GuardExport(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PRNIF_ERR_NO_MEMORY;
    } catch (...) {
        return PRNIF_ERR_UNKNOWN;
    }
}

inline CComuIFSetEngine* EngineFromHandle(PrnifHandle handle) {
    return static_cast<CComuIFSetEngine*>(handle);
}
