// The console control handler on Windows: Ctrl-C, Ctrl-Break and closing the
// console window are recorded like the signals on POSIX systems; all the work
// happens on the main path, between exchanges.
#include "cli/interruption.h"

#include <windows.h>

#include <csignal>

namespace prnif::cli {
namespace {

// Runs on a thread of its own, started by the system.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        RecordInterrupt(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        RecordInterrupt(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        RecordInterrupt(SIGTERM);
        // The process ends when this returns: give the main path time to take
        // the printer out of user setting mode.
        Sleep(3000);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

std::string InterruptSignalName() {
    switch (InterruptSignal()) {
    case SIGINT:
        return "Ctrl-C";
    case SIGBREAK:
        return "Ctrl-Break";
    case SIGTERM:
        return "closing the console";
    default:
        return "a console event";
    }
}

CInterruptHandlers::CInterruptHandlers() {
    // Installed by the first session and kept until the process exits, as on
    // POSIX: a stop request after the last exchange must not end a finished,
    // reported run; the flag it sets is seen by what runs next.
    static const bool installedOnce = [] { return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0; }();
    (void)installedOnce;
}

} // namespace prnif::cli
