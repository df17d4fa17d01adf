// How an engine waits out the protocol's pauses (500 ms before a write retry,
// 100 ms between reply polls). Exports always use the platform sleep; unit
// tests substitute a function that counts the pauses instead of sleeping.
#pragma once

#include <cstdint>

struct PauseSeam {
    void (*pause)(void* context, uint32_t milliseconds);
    void* context;
};

// The real pause: PlatformSleep.
PauseSeam PlatformPauseSeam();
