// What the tool prints after a user-setting-mode session: "written: ITEM",
// "not written: ITEM (why)" or, for an item whose command went out in part,
// "may have been sent: ITEM (why)" for every item on stdout, and after a
// failure the failure and what became of the mode on stderr.
#pragma once

#include "core/setting_mode_session.h"
#include "core/write_plan.h"

namespace prnif::cli {

class CSession;

// Prints the report; returns the session's exit code.
int PrintWriteReport(const core::SessionResult& result);

// Writes every item of `wanted` as given, through the host core's write path
// in one session (nothing read first, nothing read back), prints the report
// and returns its exit code; `result` gets the session's record.
int WriteItems(CSession& session, const core::DesiredItems& wanted, core::SessionResult* result = nullptr);

} // namespace prnif::cli
