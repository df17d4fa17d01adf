// The lock and the pause on POSIX systems: std::mutex and sleep_for.
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform_lock.h"
#include "platform/platform_sleep.h"

// Keeps a std::mutex inside the lock's own byte storage, so size and alignment are checked at
// compile time, and pauses with sleep_for.
static_assert(sizeof(std::mutex) <= CPlatformLock::kStorageSize, "lock storage too small for std::mutex");
static_assert(alignof(std::mutex) <= 16, "lock storage under-aligned for std::mutex");

namespace {
std::mutex& AsMutex(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::mutex*>(storage));
}
} // namespace

CPlatformLock::CPlatformLock() {
    new (storage) std::mutex();
}

CPlatformLock::~CPlatformLock() {
    // Placement new built the mutex, so its destructor must be called by hand; no memory is freed.
    AsMutex(storage).~mutex();
}

void CPlatformLock::Enter() {
    // std::mutex is not recursive: a thread holding the lock must not enter again.
    AsMutex(storage).lock();
}

void CPlatformLock::Leave() {
    AsMutex(storage).unlock();
}

void PlatformSleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
