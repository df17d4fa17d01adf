// Runs writes inside user setting mode for the exports that leave entering and
// leaving it to the host: enters on construction, and leaves when done or when
// a write fails, so the printer is not left in setting mode.
#pragma once

#include <functional>
#include <string>

#include "prnif/prnif.h"

namespace prnif::cli {

// Enters user setting mode, runs `writes`, then leaves it. A failure of the
// writes is reported (CResultFailure) after the attempt to leave; a failure to
// leave is reported when the writes succeeded.
void InSettingMode(PrnifHandle handle, const std::function<void()>& writes);

} // namespace prnif::cli
