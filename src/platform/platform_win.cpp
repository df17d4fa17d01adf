// The lock and the pause on Windows: a critical section and Sleep.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <new>

#include <windows.h>

#include "platform/platform_lock.h"
#include "platform/platform_sleep.h"

static_assert(sizeof(CRITICAL_SECTION) <= CPlatformLock::kStorageSize, "lock storage too small");
static_assert(alignof(CRITICAL_SECTION) <= 16, "lock storage under-aligned");

namespace {
CRITICAL_SECTION* AsSection(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
} // namespace

// InitializeCriticalSection cannot fail on the Windows versions that still run
// (it reports nothing); the section lives in the engine's own storage, so the
// lock costs no allocation of its own.
CPlatformLock::CPlatformLock() {
    InitializeCriticalSection(new (storage) CRITICAL_SECTION);
}

CPlatformLock::~CPlatformLock() {
    DeleteCriticalSection(AsSection(storage));
}

void CPlatformLock::Enter() {
    EnterCriticalSection(AsSection(storage));
}

void CPlatformLock::Leave() {
    LeaveCriticalSection(AsSection(storage));
}

void PlatformSleep(uint32_t milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}
