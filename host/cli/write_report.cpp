// The written / not written report of the tool's writing commands.
#include "cli/write_report.h"

#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/session.h"
#include "core/apply.h"

namespace prnif::cli {

// Writes items through core::Apply in one session and reports the outcome: a line per item on
// stdout, then any note and failure on stderr. WriteItems passes the session's record to
// PrintWriteReport and returns the code it gets back, so the exit code comes from the record.
int PrintWriteReport(const core::SessionResult& result) {
    for (const core::ItemOutcome& item : result.items) {
        const core::WriteEnd end = core::EndOf(item);
        std::printf("%s: %s", core::WriteEndName(end), item.name.c_str());
        if (end != core::WriteEnd::Written) {
            std::printf(" (%s)", item.why.c_str());
        }
        std::printf("\n");
    }
    // Flushed before stderr is used, so that the item lines come ahead of the failure when both
    // streams go to one place.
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
