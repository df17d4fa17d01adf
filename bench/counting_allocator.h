// Heap traffic of the benchmark binary: every operator new and delete of the
// process is routed through counters, so that a benchmark can tell how many
// allocations and bytes one library call costs.
#pragma once

#include <cstddef>
#include <cstdint>

struct HeapTraffic {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
};

// Counts of the calling thread since it started.
HeapTraffic CurrentHeapTraffic();

// Heap traffic of the calling thread between construction and Stop().
class HeapMeter {
public:
    HeapMeter() : start(CurrentHeapTraffic()) {}
    HeapTraffic Stop() const {
        const HeapTraffic now = CurrentHeapTraffic();
        return {now.allocations - start.allocations, now.bytes - start.bytes};
    }

private:
    HeapTraffic start;
};
