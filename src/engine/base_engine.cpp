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
    {
        CPlatformLockGuard guard(callbackLock);
        callback.store(newCallback);
    }
    // The user data is stored after the lock is released; a progress point that
    // runs in between may still see the previous user data.
    userData.store(newUserData);
    return PRNIF_OK;
}

int32_t CBaseEngine::UnregisterCallback() {
    CPlatformLockGuard guard(callbackLock);
    callback.store(nullptr);
    // userData stays until the next registration replaces it.
    return PRNIF_OK;
}

void CBaseEngine::ReportProgress(int32_t percent) {
    // One read of the pointer: a callback unregistered by another thread while
    // this point runs may still receive this one call.
    const ProgressCallback current = callback.load();
    if (current != nullptr) {
        current(percent, userData.load());
    }
}

void CBaseEngine::Pause(uint32_t milliseconds) {
    if (pauseSeam.pause != nullptr) {
        pauseSeam.pause(pauseSeam.context, milliseconds);
    }
}
