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
    // Callback and user data change together, inside the lock and inside an odd
    // sequence number, so that a progress point on another thread never pairs
    // one registration's callback with another's user data (a host that casts
    // its user data would crash on that).
    CPlatformLockGuard guard(callbackLock);
    callbackSequence.fetch_add(1);
    callback.store(newCallback);
    userData.store(newUserData);
    callbackSequence.fetch_add(1);
    return PRNIF_OK;
}

int32_t CBaseEngine::UnregisterCallback() {
    CPlatformLockGuard guard(callbackLock);
    callbackSequence.fetch_add(1);
    callback.store(nullptr);
    callbackSequence.fetch_add(1);
    // userData stays until the next registration replaces it.
    return PRNIF_OK;
}

void CBaseEngine::ReportProgress(int32_t percent) {
    // Lock-free: the pair is read between two reads of the sequence number and
    // used only if no registration ran meanwhile; a point that keeps losing that
    // race is skipped. A callback unregistered while this point runs may still
    // get this one call.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const uint32_t before = callbackSequence.load();
        if (before % 2 != 0) {
            continue;
        }
        const ProgressCallback current = callback.load();
        void* const currentUserData = userData.load();
        if (callbackSequence.load() != before) {
            continue;
        }
        if (current != nullptr) {
            current(percent, currentUserData);
        }
        return;
    }
}

void CBaseEngine::Pause(uint32_t milliseconds) {
    if (pauseSeam.pause != nullptr) {
        pauseSeam.pause(pauseSeam.context, milliseconds);
    }
}
