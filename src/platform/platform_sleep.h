// Blocks the calling thread for a number of milliseconds (Sleep on Windows).
#pragma once

#include <cstdint>

void PlatformSleep(uint32_t milliseconds);
