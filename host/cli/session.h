// One run of the tool against a printer: the host core's printer link opened
// from --port (or the built-in simulated printer), with the tool's stop
// handlers, its progress bar and its trace on stderr.
#pragma once

#include <memory>
#include <string>

#include "cli/global_options.h"
#include "cli/interruption.h"
#include "cli/progress_bar.h"
#include "core/printer_link.h"
#include "core/setting_mode_session.h"
#include "prnif/prnif.h"

namespace prnif::cli {

class CSession {
public:
    // Opens the connection; throws CConnectFailure when it cannot.
    explicit CSession(const GlobalOptions& options);
    // Closes the link; a printer state that could not be saved is printed and
    // left for TakeCloseFailure.
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    PrnifHandle Handle() const { return link->Handle(); }
    CProgressBar& Progress() { return progress; }
    const GlobalOptions& Options() const { return options; }
    core::CPrinterLink& Link() { return *link; }
    CExchangeGuard& Guard() { return link->Guard(); }

    // The link's: throws CResultFailure, or CInterrupted after a signal.
    void Check(int32_t result, const std::string& what) { link->Check(result, what); }
    int32_t Explain(int32_t result) { return link->Explain(result); }

    // A progress step for the bar, from the core's sessions and walks.
    core::SessionStep BarStep();

private:
    GlobalOptions options;
    CInterruptHandlers interruptHandlers;
    CProgressBar progress;
    std::unique_ptr<core::CPrinterLink> link;
};

// True once since a session's printer could not keep its state (a
// `sim:FILE.json` that could not be written): the run has failed, whatever
// its command reported.
bool TakeCloseFailure();

// `--port auto`: the one printer found on this machine's ports (auto_port.cpp).
// Throws std::runtime_error listing the ports when none or several answer.
std::string ResolveAutoPort();

} // namespace prnif::cli
