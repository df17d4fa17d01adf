// Cost of the two operations whose payload the host chooses, from 1 byte to
// the longest payload a command can describe: SetBluetoothIFSetting sends it,
// GetCommand hands the assembled command back.
#include <benchmark/benchmark.h>

#include <vector>

#include "core_cases.h"

// The list is built on the first call and shared by reference afterwards.
const std::vector<uint32_t>& ScaleSizes() {
    static const std::vector<uint32_t> sizes{1, 16, 256, 4096, 16384, 65533};
    return sizes;
}

namespace {

void SetItem(benchmark::State& state, uint32_t size) {
    const std::vector<uint8_t> data(size, 0x5A);
    // An empty exchange leaves no pointers behind, so the temporary may end here. With checkWrites
    // off, every write is accepted whatever its bytes.
    CReplayPrinter printer(RecordedExchange{});
    PrnifHandle handle = Initialize(&printer);
    {
        // One call is metered in its own block before the loop, which keeps the metering out of
        // the timed passes. If that call fails, SkipWithError also keeps the loop from running.
        const HeapMeter meter;
        if (SetBluetoothIFSetting(handle, '1', data.data(), size) != PRNIF_OK) {
            state.SkipWithError("SetBluetoothIFSetting failed");
        }
        const HeapTraffic heap = meter.Stop();
        state.counters["allocs"] = static_cast<double>(heap.allocations);
        state.counters["heap_bytes"] = static_cast<double>(heap.bytes);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SetBluetoothIFSetting(handle, '1', data.data(), size));
    }
    Finalize(&handle);
    // Counts payload bytes only. The cast comes before the multiplication because a million passes
    // of 65533 bytes already exceed 32 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void RetrieveCommand(benchmark::State& state, uint32_t size) {
    const std::vector<uint8_t> data(size, 0x5A);
    // Leaves seven bytes beyond the payload for the rest of the command: 8 in all for a payload of
    // 1, 65540 for 65533.
    std::vector<uint8_t> buffer(size + 7);
    // No transport is given, as the command is assembled into the buffer instead of being sent.
    PrnifHandle handle = Initialize(nullptr);
    uint32_t length = 0;
    {
        const HeapMeter meter;
        if (GetCommand(handle, 0x0D, '1', data.data(), size, buffer.data(), static_cast<uint32_t>(buffer.size()),
                       &length) != PRNIF_OK) {
            state.SkipWithError("GetCommand failed");
        }
        const HeapTraffic heap = meter.Stop();
        state.counters["allocs"] = static_cast<double>(heap.allocations);
        state.counters["heap_bytes"] = static_cast<double>(heap.bytes);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetCommand(handle, 0x0D, '1', data.data(), size, buffer.data(),
                                            static_cast<uint32_t>(buffer.size()), &length));
        // Makes the compiler treat the bytes written to the buffer as used.
        benchmark::ClobberMemory();
    }
    Finalize(&handle);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

} // namespace

void RegisterScaleBenchmarks() {
    for (const uint32_t size : ScaleSizes()) {
        // The size is captured by value because the benchmark runs long after this loop variable
        // is gone.
        benchmark::RegisterBenchmark(("scale/SetBluetoothIFSetting/" + std::to_string(size)).c_str(),
                                     [size](benchmark::State& state) { SetItem(state, size); });
        benchmark::RegisterBenchmark(("scale/GetCommand/" + std::to_string(size)).c_str(),
                                     [size](benchmark::State& state) { RetrieveCommand(state, size); });
    }
}
