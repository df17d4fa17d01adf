// The written / not written report of the tool's writing commands.
#include "cli/write_report.h"

#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/session.h"
#include "core/apply.h"

namespace prnif::cli {

int PrintWriteReport(const core::SessionResult& result) {
    for (const core::ItemOutcome& item : result.items) {
        if (item.state == core::ItemState::Written) {
            std::printf("written: %s\n", item.name.c_str());
        } else if (item.partlySent) {
            std::printf("may have been sent: %s (%s)\n", item.name.c_str(), item.why.c_str());
        } else {
            std::printf("not written: %s (%s)\n", item.name.c_str(), item.why.c_str());
        }
    }
    std::fflush(stdout);
    if (!result.note.empty()) {
        std::fprintf(stderr, "prnif: %s\n", result.note.c_str());
    }
    if (result.code != 0) {
        std::fprintf(stderr, "prnif: %s; %s%s%s\n", result.failure.c_str(), result.leaving.c_str(),
                     LeaveHint(result.leaveFailed), ReplyTimeHint(result.result));
    }
    return result.code;
}

int WriteItems(CSession& session, const core::DesiredItems& wanted, core::SessionResult* result) {
    core::ApplyOptions apply;
    apply.compare = false;
    apply.verify = false;
    apply.sessionStep = session.BarStep();
    const core::ApplyReport report = core::Apply(session.Link(), wanted, apply);
    // The bar goes before anything is printed.
    session.Progress().Finish();
    if (result != nullptr) {
        *result = *report.session;
    }
    return PrintWriteReport(*report.session);
}

} // namespace prnif::cli
