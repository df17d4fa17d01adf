// What stops `prnif serve`: SIGINT, SIGTERM and SIGHUP on POSIX systems;
// Ctrl-C, Ctrl-Break and closing the console window on Windows, one file per
// platform (stop_requests_posix.cpp, stop_requests_win.cpp).
#pragma once

#include <chrono>

namespace prnif::web {

// Made before the server starts any thread, kept until it has stopped: while
// it lives the stop requests reach only Wait, never the process's default end.
class CStopRequests {
public:
    CStopRequests();
    ~CStopRequests();
    CStopRequests(const CStopRequests&) = delete;
    CStopRequests& operator=(const CStopRequests&) = delete;

    // True when a stop request came within `wait`.
    bool Wait(std::chrono::milliseconds wait);
    // The server has stopped: a console being closed may let the process end.
    void Stopped();
};

} // namespace prnif::web
