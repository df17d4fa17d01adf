// Result-code failures with their messages.
#include "cli/cli_errors.h"

#include "prnif/prnif_messages.h"

namespace prnif::cli {

std::string DescribeResult(int32_t result) {
    return "result " + std::to_string(result) + ": " + PrnifResultMessage(result);
}

CResultFailure::CResultFailure(const std::string& what, int32_t resultCode)
    : std::runtime_error(what + ": " + DescribeResult(resultCode)), code(resultCode) {}

void Check(int32_t result, const std::string& what) {
    if (result != PRNIF_OK) {
        throw CResultFailure(what, result);
    }
}

} // namespace prnif::cli
