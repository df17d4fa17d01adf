// What the stop handlers of both platforms share: the flag and the first
// signal, set from a handler and read on the main path.
#include "cli/interruption.h"

namespace prnif::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the signal number is set from a signal handler");

std::atomic<bool> interrupted{false};
std::atomic<int> firstSignal{0};

} // namespace

void RecordInterrupt(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    interrupted.store(true);
}

const std::atomic<bool>& InterruptFlag() {
    return interrupted;
}

int InterruptSignal() {
    return firstSignal.load();
}

CInterruptHandlers::~CInterruptHandlers() = default;

void ThrowIfInterrupted() {
    if (interrupted.load()) {
        throw CInterrupted("interrupted by " + InterruptSignalName());
    }
}

} // namespace prnif::cli
