// The few C library calls the host code needs that POSIX and Windows spell
// differently, one file per platform (os_support_posix.cpp, os_support_win.cpp).
#pragma once

#include <cstddef>
#include <ctime>

namespace prnif {

// Clears memory that held a secret, in a way the compiler may not leave out.
void WipeMemory(void* data, size_t size);

// `when` as calendar time in UTC (thread-safe).
std::tm UtcTime(std::time_t when);

} // namespace prnif
