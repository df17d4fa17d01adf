// Ctrl-C, SIGTERM and SIGHUP while the tool talks to a printer. The handler
// only records the signal in a lock-free flag (async-signal-safe); the
// transports stop waiting when they see it, the exchange in progress ends at
// its next step, and the tool then tells the printer to leave user setting
// mode before it exits with status 130. On Windows Ctrl-C, Ctrl-Break and
// closing the console window count as SIGINT, SIGBREAK and SIGTERM
// (interruption.cpp, interruption_posix.cpp, interruption_win.cpp).
#pragma once

#include <atomic>
#include <string>

#include "cli/cli_errors.h"

namespace prnif::cli {

// Set by the handlers; never cleared.
const std::atomic<bool>& InterruptFlag();
// The first signal received (SIGINT, SIGTERM or SIGHUP), 0 before any.
int InterruptSignal();
// "SIGINT" and so on (each platform's file names its own).
std::string InterruptSignalName();

// What the handlers call: records `signal` (the first one is kept) and sets the
// flag. Lock-free, so safe in a signal handler.
void RecordInterrupt(int signal);

// Installs the handlers when the first one is made; they stay until the process
// exits (interruption_posix.cpp says why).
class CInterruptHandlers {
public:
    CInterruptHandlers();
    ~CInterruptHandlers();
    CInterruptHandlers(const CInterruptHandlers&) = delete;
    CInterruptHandlers& operator=(const CInterruptHandlers&) = delete;
};

// Throws CInterrupted ("interrupted by SIGINT") once a signal has come.
void ThrowIfInterrupted();

} // namespace prnif::cli
