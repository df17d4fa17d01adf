// The real pause behind the exports.
#include "engine/pause_seam.h"

#include "platform/platform_sleep.h"

namespace {
void SleepPause(void*, uint32_t milliseconds) {
    PlatformSleep(milliseconds);
}
} // namespace

PauseSeam PlatformPauseSeam() {
    return PauseSeam{&SleepPause, nullptr};
}
