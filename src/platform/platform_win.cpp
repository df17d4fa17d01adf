// The lock and the pause on Windows: a critical section and Sleep.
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
    Sleep(milliseconds);
}
