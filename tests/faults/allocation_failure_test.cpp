// Allocation failure, the way SQLite tests it: every scenario runs with its
// first, second, third ... allocation failing until a run needs no failure,
// once failing just that allocation and once failing every allocation from it
// on. Each broken run must return PRNIF_ERR_NO_MEMORY, leak nothing, leave the
// host's records as documented, and leave the handle fit for the next call.
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "export_scenarios.h"

namespace faults {
namespace {

constexpr uint64_t kRunBound = 5000; // far more allocations than any export makes

struct Mode {
    const char* name;
    bool persistent;
};

class AllocationFailure : public testing::TestWithParam<Mode> {};

TEST_P(AllocationFailure, EveryExportReturnsNoMemoryAndLeaksNothing) {
    for (const ExportScenario& scenario : ExportScenarios()) {
        SCOPED_TRACE(scenario.name);
        uint64_t failAt = 1;
        for (; failAt < kRunBound; ++failAt) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << failAt);
            Injection injection;
            injection.failAllocationAt = failAt;
            injection.persistent = GetParam().persistent;
            const Outcome outcome = RunScenario(scenario, injection);
            EXPECT_EQ(outcome.watch.live, 0u) << "blocks leaked";
            EXPECT_EQ(outcome.retried, PRNIF_OK) << "the handle is spoilt for the next call";
            if (outcome.watch.injected == 0) {
                EXPECT_EQ(outcome.result, PRNIF_OK);
                break;
            }
            if (scenario.lateFailureMaySucceed && outcome.result == PRNIF_OK) {
                EXPECT_EQ(std::memcmp(&outcome.after, &outcome.succeeded, sizeof(HostRecords)), 0);
            } else {
                const bool stale = scenario.staleReplyMayFollow && (outcome.result == PRNIF_ERR_MALFORMED_REPLY ||
                                                                    outcome.result == PRNIF_ERR_UNEXPECTED_REPLY);
                if (!stale) {
                    EXPECT_EQ(outcome.result, PRNIF_ERR_NO_MEMORY);
                }
                scenario.checkAfterFailure(outcome.before, outcome.after, outcome.succeeded);
            }
            if (testing::Test::HasFailure()) {
                return; // one broken run tells enough; the rest would repeat it
            }
        }
        EXPECT_LT(failAt, kRunBound) << "the scenario never ran without a failure";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AllocationFailure, testing::Values(Mode{"Once", false}, Mode{"FromThenOn", true}),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// The watch must really stand between the library and the heap (a memory
// checker that replaces operator new would silently take it out of the way).
TEST(AllocationWatch, FailsExactlyTheAllocationAskedFor) {
    // Direct calls of the allocation functions: an optimiser may leave out the
    // allocation of a new-expression, never a call.
    StartWatch(2, false);
    void* first = ::operator new(8, std::nothrow);
    void* second = ::operator new[](8, std::nothrow);
    bool threw = false;
    try {
        ::operator delete(::operator new(8));
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    const WatchReport once = StopWatch();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_FALSE(threw);
    EXPECT_EQ(once.allocations, 3u);
    EXPECT_EQ(once.injected, 1u);
    EXPECT_EQ(once.live, 1u);
    ::operator delete(first);

    StartWatch(1, true);
    bool thrown = false;
    try {
        ::operator delete[](::operator new[](8));
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    void* aligned = ::operator new (64, std::align_val_t{64}, std::nothrow);
    const WatchReport from = StopWatch();
    EXPECT_TRUE(thrown);
    EXPECT_EQ(aligned, nullptr);
    EXPECT_EQ(from.injected, 2u);
}

// Initialize has no result code: an engine it cannot create gives a null
// handle, which every other export refuses and Finalize ignores.
TEST(AllocationFailureInitialize, NullHandleThenAWorkingOne) {
    FakeTransport fake;
    for (uint64_t failAt = 1; failAt < kRunBound; ++failAt) {
        StartWatch(failAt, false);
        PrnifHandle handle = Initialize(&fake);
        const bool failed = handle == nullptr;
        const int32_t unregistered = UnregisterCallback(handle);
        Finalize(&handle);
        const WatchReport watch = StopWatch();
        EXPECT_EQ(watch.live, 0u);
        if (watch.injected == 0) {
            EXPECT_FALSE(failed);
            EXPECT_EQ(unregistered, PRNIF_OK);
            return;
        }
        EXPECT_TRUE(failed) << "allocation " << failAt << " failed but a handle came back";
        EXPECT_EQ(unregistered, PRNIF_ERR_MISSING_INPUT);
    }
    ADD_FAILURE() << "Initialize never succeeded";
}

} // namespace
} // namespace faults
