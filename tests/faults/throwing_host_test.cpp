// No exception crosses an export: a transport call or a progress report that
// throws, at every point an export reaches one, ends the export with -45 for
// an exhausted heap and -9999 for anything else, leaks nothing, and leaves the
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

TEST_P(ThrowingHost, FromEveryTransportCall) {
    for (const ExportScenario& scenario : ExportScenarios()) {
        SCOPED_TRACE(scenario.name);
        for (uint64_t call = 1; call < kRunBound; ++call) {
            SCOPED_TRACE(testing::Message() << "throwing transport call " << call);
            Injection injection;
            injection.throwAtHostCall = call;
            injection.kind = GetParam().kind;
            const Outcome outcome = RunScenario(scenario, injection);
            EXPECT_EQ(outcome.watch.live, 0u) << "blocks leaked";
            EXPECT_EQ(outcome.retried, PRNIF_OK);
            if (!outcome.thrown) {
                EXPECT_EQ(outcome.result, PRNIF_OK);
                break;
            }
            if (!(scenario.lateFailureMaySucceed && outcome.result == PRNIF_OK)) {
                EXPECT_EQ(outcome.result, GetParam().result);
            }
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

TEST_P(ThrowingHost, FromEveryProgressReport) {
    for (const ExportScenario& scenario : ExportScenarios()) {
        SCOPED_TRACE(scenario.name);
        for (uint64_t report = 1; report < kRunBound; ++report) {
            SCOPED_TRACE(testing::Message() << "throwing progress report " << report);
            Injection injection;
            injection.throwAtProgress = report;
            injection.kind = GetParam().kind;
            const Outcome outcome = RunScenario(scenario, injection);
            EXPECT_EQ(outcome.watch.live, 0u) << "blocks leaked";
            EXPECT_EQ(outcome.retried, PRNIF_OK);
            if (!outcome.thrown) {
                EXPECT_EQ(outcome.result, PRNIF_OK);
                break;
            }
            if (!(scenario.lateFailureMaySucceed && outcome.result == PRNIF_OK)) {
                EXPECT_EQ(outcome.result, GetParam().result);
            }
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThrowingHost,
                         testing::Values(Kind{"BadAlloc", Throw::BadAlloc, PRNIF_ERR_NO_MEMORY},
                                         Kind{"RuntimeError", Throw::RuntimeError, PRNIF_ERR_UNKNOWN},
                                         Kind{"LengthError", Throw::LengthError, PRNIF_ERR_UNKNOWN},
                                         Kind{"Integer", Throw::Integer, PRNIF_ERR_UNKNOWN}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace faults
