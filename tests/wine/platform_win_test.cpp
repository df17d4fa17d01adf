// The Windows lock under contention: the critical section behind CPlatformLock
// must serialise threads that the host runs at the same time.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_lock.h"

namespace {
TEST(WindowsLock, SerialisesThreadsThatEnterAtTheSameTime) {
    CPlatformLock lock;
    // A read-modify-write with a yield in the middle: without mutual exclusion
    // the threads interleave and increments are lost.
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CPlatformLockGuard guard(lock);
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}
} // namespace
