// Replaces the nothrow array allocation of the test binary so that a test can make
// the next one fail; all others go to the ordinary array allocation.
#include <atomic>
#include <new>

#include "reply_test_support.h"

namespace {
std::atomic<bool> failNext{false};
}

void FailNextNothrowArrayAllocation() {
    failNext = true;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNext.exchange(false)) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
