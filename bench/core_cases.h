// The in-memory benchmark cases shared between their registration and the
// summary that core_main prints after the run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "prnif/prnif.h"
#include "recorded_exchange.h"

// One full operation, its exchange as recorded against the simulated printer,
// and its heap traffic per call next to the least its behaviour needs.
struct OperationCase {
    std::string name;
    std::function<int32_t(PrnifHandle)> run;
    RecordedExchange exchange;
    HeapTraffic heap;
    HeapTraffic minimum;
};

// Records and verifies every operation; false with a message when the library
// does not run an operation as expected.
bool PrepareOperations(std::vector<OperationCase>& cases, std::string* error);
// Registers "op/NAME/library" and "op/NAME/baseline" for each case.
void RegisterOperationBenchmarks(const std::vector<OperationCase>& cases);

// The payload sizes of the scale benchmarks, from 1 byte to the 65533 bytes
// that a command's length bytes can describe.
const std::vector<uint32_t>& ScaleSizes();
// Registers "scale/SetBluetoothIFSetting/N" and "scale/GetCommand/N"; the heap
// traffic of one call at each size goes into the counters "allocs" and "heap_bytes".
void RegisterScaleBenchmarks();
