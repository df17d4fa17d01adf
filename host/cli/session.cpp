// Opening and closing a session.
#include "cli/session.h"

#include <atomic>
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/console.h"
#include "core/setting_mode_session.h"

namespace prnif::cli {

// Fills the link options from the command line, settles which printer to use, then builds the
// link. An automatic port takes precedence over a given address; with neither, open.address is
// left unset.
CSession::CSession(const GlobalOptions& given) : options(given), progress(!given.noProgress && StderrIsConsole()) {
    core::LinkOptions open;
    open.replyTimeoutMs = options.timeoutMs;
    open.connectTimeoutMs = options.connectTimeoutMs;
    open.stop = &InterruptFlag();
    open.stopReason = [] { return "interrupted by " + InterruptSignalName(); };
    open.reveal = options.reveal;
    open.notice = [](const std::string& text) { std::fprintf(stderr, "prnif: %s\n", text.c_str()); };
    if (options.trace) {
        open.trace = [this](const std::string& text) {
            // Takes the bar off first, or the trace text would land on the same terminal line.
            progress.Clear();
            std::fprintf(stderr, "trace %s\n", text.c_str());
        };
    }
    // `--port auto` that finds no printer or several is a failure of its own
    // (exit 1, with the list), not a connection that could not be opened.
    if (options.autoPort) {
        open.address = ParsePortAddress(ResolveAutoPort());
    } else if (options.address) {
        open.address = options.address;
    } else {
        std::fprintf(stderr, "prnif: no --port given; using the built-in simulated printer (it forgets every change "
                             "when the tool ends: --port sim:FILE.json keeps its state in FILE.json, and `prnif "
                             "sim --listen` serves one printer to many runs)\n");
    }
    link = std::make_unique<core::CPrinterLink>(std::move(open));
    // The link keeps a raw pointer to the bar, so the bar must stay at this address while the link
    // can report progress.
    link->SetProgress(&CProgressBar::Callback, &progress);
}

namespace {
// One flag for the whole process, atomic because sessions may close on several threads.
std::atomic<bool> closeFailed{false};
} // namespace

CSession::~CSession() {
    progress.Finish();
    // An exception leaving a destructor would terminate the process, so a failed close is printed
    // and remembered for TakeCloseFailure.
    try {
        link->Close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "prnif: %s\n", error.what());
        closeFailed = true;
    }
}

bool TakeCloseFailure() {
    // Reads and resets in one step, so a failure is reported once; several failures since the last
    // call count as one.
    return closeFailed.exchange(false);
}

// The returned function captures this, so it must not be called after the session is gone.
core::SessionStep CSession::BarStep() {
    return [this](const std::string& label, int index, int total) { progress.Step(label, index, total); };
}

} // namespace prnif::cli
