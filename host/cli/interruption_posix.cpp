// The signal handlers (POSIX): they record the signal and return; all the work
// happens on the main path, between exchanges.
#include "cli/interruption.h"

#include <csignal>
#include <cstring>

namespace prnif::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterrupt(int signal) {
    RecordInterrupt(signal);
}

} // namespace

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
    // Installed by the first session and kept until the process exits, for
    // every session after it too (fleets run several, on several threads): a
    // stop request that comes after the last exchange, while the tool closes
    // the line and prints its report, must not kill it and turn a finished,
    // reported run into a death by signal. The flag it sets is seen by what
    // runs next (the next printer of a fleet, the file an export writes).
    static const bool installedOnce = [] {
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
        for (const int signal : kSignals) {
            sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installedOnce;
}

} // namespace prnif::cli
