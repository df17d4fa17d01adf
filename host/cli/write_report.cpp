// The written / not written report of the tool's writing commands.
#include "cli/write_report.h"

#include <cstdio>

namespace prnif::cli {

int PrintWriteReport(const core::SessionResult& result) {
    for (const core::ItemOutcome& item : result.items) {
        if (item.state == core::ItemState::Written) {
            std::printf("written: %s\n", item.name.c_str());
        } else {
            std::printf("not written: %s (%s)\n", item.name.c_str(), item.why.c_str());
        }
    }
    std::fflush(stdout);
    if (result.code != 0) {
        std::fprintf(stderr, "prnif: %s; %s\n", result.failure.c_str(), result.leaving.c_str());
    }
    return result.code;
}

} // namespace prnif::cli
