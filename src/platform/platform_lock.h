// The engine's mutual-exclusion lock: a critical section on Windows, a mutex elsewhere.
// Each platform's file constructs its own lock type inside the storage below.
#pragma once

#include <cstddef>

class CPlatformLock {
public:
    CPlatformLock();
    ~CPlatformLock();
    CPlatformLock(const CPlatformLock&) = delete;
    CPlatformLock& operator=(const CPlatformLock&) = delete;

    void Enter();
    void Leave();

    static constexpr std::size_t kStorageSize = 64;

private:
    alignas(16) unsigned char storage[kStorageSize];
};

// Holds the lock for one scope.
class CPlatformLockGuard {
public:
    explicit CPlatformLockGuard(CPlatformLock& lock) : lock_(lock) { lock_.Enter(); }
    ~CPlatformLockGuard() { lock_.Leave(); }
    CPlatformLockGuard(const CPlatformLockGuard&) = delete;
    CPlatformLockGuard& operator=(const CPlatformLockGuard&) = delete;

private:
    CPlatformLock& lock_;
};
