// The tool's failures and exit codes are the host core's.
#pragma once

#include <cstdint>

#include "core/core_errors.h"
#include "prnif/prnif.h"

namespace prnif::cli {

using core::CConnectFailure;
using core::Check;
using core::CInterrupted;
using core::CResultFailure;
using core::CUsageError;
using core::DescribeResult;
using core::ExitCodeForResult;
using core::kExitConnect;
using core::kExitFailure;
using core::kExitInterrupted;
using core::kExitNoReply;
using core::kExitPartialWrite;
using core::kExitUsage;

// A file the command was given (a settings file, a ports file) that cannot be
// used: exit 2 like a usage error, before any traffic, but with no pointer to
// the help, since the command line was right. `shownAsJson`: the command has
// already printed its JSON document on stdout.
class CFileError : public CUsageError {
public:
    explicit CFileError(const std::string& message, bool json = false) : CUsageError(message), shownAsJson(json) {}
    bool shownAsJson;
};

// The tool's hint after a printer that did not answer in its reply time: the
// core's message says how long it waited, the tool names the option.
inline const char* ReplyTimeHint(int32_t result) {
    return result == PRNIF_ERR_NO_REPLY ? "; --timeout MS gives the printer longer" : "";
}

// The tool's way out of user setting mode, after a session that could not
// tell the printer to leave it.
inline const char* LeaveHint(bool leaveFailed) {
    return leaveFailed ? ": run `prnif setting-mode exit`" : "";
}

// The tool's way to force a write the rules allow only when forced.
inline const char* ForceHint(bool forceable) {
    return forceable ? "; give --force to write it anyway" : "";
}

} // namespace prnif::cli
