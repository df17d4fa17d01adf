// The stop signals of `prnif serve` on POSIX systems: blocked in every thread
// the server starts and taken by one waiting thread with sigtimedwait.
#include "web/stop_requests.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace prnif::web {
namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

CStopRequests::CStopRequests() {
    // Every thread started from here on inherits the blocked set.
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CStopRequests::~CStopRequests() {
    // A second Ctrl-C while stopping is taken as the first was, not as a kill.
    const sigset_t set = StopSignals();
    const timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool CStopRequests::Wait(std::chrono::milliseconds wait) {
    const sigset_t set = StopSignals();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec tick{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    return sigtimedwait(&set, nullptr, &tick) > 0;
}

void CStopRequests::Stopped() {}

} // namespace prnif::web
