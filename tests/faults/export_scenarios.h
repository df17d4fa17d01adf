// One scenario per export: a host record, a printer that answers every command
// the export sends, the call itself, and what the host may find in its record
// after the call failed. The allocation-failure and throwing-host tests run
// the same table.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host_double.h"

namespace faults {

// Everything the host hands to the library besides the handle.
struct HostRecords {
    CommunicationIFSettings settings;
    BluetoothSecuritySettings security;
    uint8_t output[300];
    uint32_t outputLength;
};

struct ScenarioHost {
    PrinterDouble printer;
    HostProgress progress;
    PauseCounter pauses;
    HostRecords records;
    HostRecords before; // the records as prepared, before the call
};

struct ExportScenario {
    const char* name;
    // Fills the records and teaches the printer its answers.
    std::function<void(ScenarioHost& host)> prepare;
    std::function<int32_t(PrnifHandle handle, ScenarioHost& host)> call;
    // Checks the records left by a call that failed: `before` is what the host
    // put there, `after` what the failed call left, `succeeded` what the same
    // call leaves when nothing breaks.
    void (*checkAfterFailure)(const HostRecords& before, const HostRecords& after, const HostRecords& succeeded);
    // A failure that comes after the export's outcome is settled (the
    // acknowledgement after a raw item 'A' read) may leave the call successful.
    bool lateFailureMaySucceed = false;
    // Several items read in one call: an item that fails before it takes its
    // reply leaves that reply on the line, and the next item that does not
    // purge first reads it as its own answer and fails on it (PRNIF_ERR_MALFORMED_REPLY or
    // PRNIF_ERR_UNEXPECTED_REPLY).
    // The call then returns that later failure, as the last one.
    bool staleReplyMayFollow = false;
};

const std::vector<ExportScenario>& ExportScenarios();

// What to break during one run of a scenario.
struct Injection {
    uint64_t failAllocationAt = 0; // 0: no allocation fails
    bool persistent = false;       // every allocation from that one on fails
    uint64_t throwAtHostCall = 0;  // transport call that throws; 0: none
    uint64_t throwAtProgress = 0;  // progress report that throws; 0: none
    Throw kind = Throw::Nothing;
};

struct Outcome {
    int32_t result = 0;     // what the export returned
    int32_t retried = 0;    // the same call again on the same handle, nothing broken
    WatchReport watch;      // allocations inside the call, the retry and Finalize
    bool thrown = false;    // the host call or progress report that was to throw was reached
    uint64_t hostCalls = 0; // transport calls made by the broken call
    uint64_t reports = 0;   // progress reports made by the broken call
    HostRecords before;
    HostRecords after;     // the records as the broken call left them
    HostRecords succeeded; // the records as the unbroken call left them
};

// Prepares the scenario on a fresh handle, runs it once with the injection,
// runs it again unbroken on the same handle, and finalizes the handle.
Outcome RunScenario(const ExportScenario& scenario, const Injection& injection);

} // namespace faults
