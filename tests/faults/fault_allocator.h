// A replacement of the global allocation functions for the fault-injection
// tests: inside a watch it counts allocations, fails the k-th one (or every one
// from the k-th on), and tells how many blocks allocated inside the watch are
// still alive when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace faults {

struct WatchReport {
    uint64_t allocations = 0; // allocation requests seen inside the watch
    uint64_t injected = 0;    // how many of them were made to fail
    uint64_t live = 0;        // blocks allocated inside the watch and not yet freed
};

// Starts watching the calling thread's allocations. `failAt` 0 never fails;
// otherwise the failAt-th allocation fails, and with `persistent` every later
// one too. Watches do not nest.
void StartWatch(uint64_t failAt, bool persistent);
// Ends the watch and reports on it. Blocks that outlive the watch stay valid.
WatchReport StopWatch();

// While alive, the thread's allocations are neither counted nor failed: for
// test scaffolding (the fake transport's logs, the progress recorder).
class Unwatched {
public:
    Unwatched();
    ~Unwatched();
    Unwatched(const Unwatched&) = delete;
    Unwatched& operator=(const Unwatched&) = delete;

private:
    bool previous;
};

} // namespace faults
