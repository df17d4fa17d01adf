// What the tool prints after a user-setting-mode session: "written: ITEM" or
// "not written: ITEM (why)" for every item on stdout, and after a failure the
// failure and what became of the mode on stderr.
#pragma once

#include "core/setting_mode_session.h"

namespace prnif::cli {

// Prints the report; returns the session's exit code.
int PrintWriteReport(const core::SessionResult& result);

} // namespace prnif::cli
