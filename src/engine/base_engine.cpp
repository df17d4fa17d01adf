// Construction, destruction, callback registration and progress reporting of
// every engine.
#include "engine/base_engine.h"

CBaseEngine::CBaseEngine(PauseSeam pause) : pauseSeam(pause) {}

CBaseEngine::~CBaseEngine() {
    delete[] replyBuffer;
    replyBuffer = nullptr;
    replyLength = 0;
}

int32_t CBaseEngine::RegisterCallback(ProgressCallback newCallback, void* newUserData) {
    // The callback is cleared while the user data changes, so that a progress
    // point on another thread never pairs one registration's callback with the
    // other's user data (a host casting its user data would crash on that).
    CPlatformLockGuard guard(callbackLock);
    callback.store(nullptr);
    userData.store(newUserData);
    callback.store(newCallback);
    return PRNIF_OK;
}

int32_t CBaseEngine::UnregisterCallback() {
    CPlatformLockGuard guard(callbackLock);
    callback.store(nullptr);
    // userData stays until the next registration replaces it.
    return PRNIF_OK;
}

void CBaseEngine::ReportProgress(int32_t percent) {
    // Lock-free: the callback is read, then the user data, then the callback
    // again; a registration that ran in between shows as a changed callback, and
    // the pair is read anew. A point that keeps losing that race is skipped.
    // A callback unregistered while this point runs may still get this one call.
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const ProgressCallback current = callback.load();
        if (current == nullptr) {
            return;
        }
        void* const currentUserData = userData.load();
        if (callback.load() == current) {
            current(percent, currentUserData);
            return;
        }
    }
}

void CBaseEngine::Pause(uint32_t milliseconds) {
    if (pauseSeam.pause != nullptr) {
        pauseSeam.pause(pauseSeam.context, milliseconds);
    }
}
