// No exception crosses an export: a transport call or a progress report that
// throws, at every point an export reaches one, ends the export with
// PRNIF_ERR_NO_MEMORY for an exhausted heap and PRNIF_ERR_UNKNOWN for anything else, leaks nothing, and leaves the
// handle fit for the next call.
#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "export_scenarios.h"

namespace faults {
namespace {

constexpr uint64_t kRunBound = 2000;

struct Kind {
    const char* name;
    Throw kind;
    int32_t result;
};

class ThrowingHost : public testing::TestWithParam<Kind> {};

// Runs every scenario with the injection point `where` at 1, 2, ... until a run
// completes without throwing.
void ThrowAtEveryPoint(uint64_t Injection::*where, const char* what, const Kind& kind) {
    for (const ExportScenario& scenario : ExportScenarios()) {
        SCOPED_TRACE(scenario.name);
        for (uint64_t point = 1; point < kRunBound; ++point) {
            SCOPED_TRACE(testing::Message() << "throwing " << what << " " << point);
            Injection injection;
            injection.*where = point;
            injection.kind = kind.kind;
            const Outcome outcome = RunScenario(scenario, injection);
            EXPECT_EQ(outcome.watch.live, 0u) << "blocks leaked";
            EXPECT_EQ(outcome.retried, PRNIF_OK);
            if (!outcome.thrown) {
                EXPECT_EQ(outcome.result, PRNIF_OK);
                break;
            }
            if (!(scenario.lateFailureMaySucceed && outcome.result == PRNIF_OK)) {
                EXPECT_EQ(outcome.result, kind.result);
            }
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

TEST_P(ThrowingHost, FromEveryTransportCall) {
    ThrowAtEveryPoint(&Injection::throwAtHostCall, "transport call", GetParam());
}

TEST_P(ThrowingHost, FromEveryProgressReport) {
    ThrowAtEveryPoint(&Injection::throwAtProgress, "progress report", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThrowingHost,
                         testing::Values(Kind{"BadAlloc", Throw::BadAlloc, PRNIF_ERR_NO_MEMORY},
                                         Kind{"RuntimeError", Throw::RuntimeError, PRNIF_ERR_UNKNOWN},
                                         Kind{"LengthError", Throw::LengthError, PRNIF_ERR_UNKNOWN},
                                         Kind{"Integer", Throw::Integer, PRNIF_ERR_UNKNOWN}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace faults
