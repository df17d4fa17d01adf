// The console events that stop `prnif serve` on Windows: Ctrl-C, Ctrl-Break,
// closing the console window, logging off and shutting down. The system calls
// the handler on a thread of its own; the server's waiting thread takes it.
#include "web/stop_requests.h"

#include <windows.h>

namespace prnif::web {
namespace {

HANDLE gRequested = nullptr; // manual reset: set by the first event
HANDLE gStopped = nullptr;   // set when the server has stopped

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(gRequested);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns (the system allows about five
        // seconds): the operations under way leave user setting mode first.
        SetEvent(gRequested);
        WaitForSingleObject(gStopped, 4500);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

CStopRequests::CStopRequests() {
    gRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gStopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The last handler added is asked first: the tool's own stays behind it.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CStopRequests::~CStopRequests() {
    Stopped();
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // The events stay: a handler thread of a late console event may still hold them.
}

bool CStopRequests::Wait(std::chrono::milliseconds wait) {
    return WaitForSingleObject(gRequested, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

void CStopRequests::Stopped() {
    SetEvent(gStopped);
}

} // namespace prnif::web
