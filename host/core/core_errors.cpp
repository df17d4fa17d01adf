// Result-code failures with their messages.
#include "core/core_errors.h"

#include "prnif/prnif_messages.h"

namespace prnif::core {

std::string DescribeResult(int32_t result) {
    return "result " + std::to_string(result) + ": " + PrnifResultMessage(result);
}

// With a detail the message reads "writing the baud rate: result -64: no reply from the printer
// (detail)"; `stage` keeps the first part alone.
CResultFailure::CResultFailure(const std::string& what, int32_t resultCode, const std::string& detail)
    : std::runtime_error(what + ": " + DescribeResult(resultCode) + (detail.empty() ? "" : " (" + detail + ")")),
      code(resultCode), stage(what) {}

void Check(int32_t result, const std::string& what) {
    if (result != PRNIF_OK) {
        throw CResultFailure(what, result);
    }
}

// For failures: PRNIF_OK would also give kExitFailure, so callers must rule it out first.
int ExitCodeForResult(int32_t result) {
    return result == PRNIF_ERR_NO_REPLY ? kExitNoReply : kExitFailure;
}

} // namespace prnif::core
