// The signal handlers (POSIX): they record the signal and return; all the work
// happens on the main path, between exchanges.
#include "cli/interruption.h"

#include <csignal>
#include <cstring>
#include <mutex>

namespace prnif::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the signal number is set from a signal handler");

std::atomic<bool> interrupted{false};
std::atomic<int> firstSignal{0};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
std::mutex installMutex;
int installed = 0;

extern "C" void OnInterrupt(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    interrupted.store(true);
}

} // namespace

const std::atomic<bool>& InterruptFlag() {
    return interrupted;
}

int InterruptSignal() {
    return firstSignal.load();
}

std::string InterruptSignalName() {
    switch (InterruptSignal()) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

CInterruptHandlers::CInterruptHandlers() {
    // Sessions may run on several threads at once (one printer each): the
    // first installs the handlers, the last puts the previous ones back.
    const std::lock_guard<std::mutex> lock(installMutex);
    if (installed++ > 0) {
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    // SA_RESTART, so that a signal never makes a write to stdout or stderr
    // fail and lose the report; the waits for the printer look at the flag
    // every few milliseconds instead.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &previous[i]);
    }
}

CInterruptHandlers::~CInterruptHandlers() {
    const std::lock_guard<std::mutex> lock(installMutex);
    if (--installed > 0) {
        return;
    }
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &previous[i], nullptr);
    }
}

void ThrowIfInterrupted() {
    if (interrupted.load()) {
        throw CInterrupted();
    }
}

} // namespace prnif::cli
