// Entering and leaving user setting mode around host-wrapped writes.
#include "cli/setting_mode_guard.h"

#include "cli/cli_errors.h"

namespace prnif::cli {

void InSettingMode(PrnifHandle handle, const std::function<void()>& writes) {
    Check(StartSettingMode(handle), "entering user setting mode");
    try {
        writes();
    } catch (...) {
        ExitSettingMode(handle); // best effort; the write's failure is the one reported
        throw;
    }
    Check(ExitSettingMode(handle), "leaving user setting mode");
}

} // namespace prnif::cli
