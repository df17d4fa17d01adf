// Opening and closing a session.
#include "cli/session.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/cli_errors.h"
#include "cli/console.h"
#include "common/os_support.h"
#include "sim/sim_transport.h"

namespace prnif::cli {

void CheckPortAddress(const std::string& port) {
    if (port.empty() || port == kAutoPort) {
        return;
    }
    try {
        ParseTransportAddress(port);
    } catch (const CAddressError& error) {
        throw CUsageError(std::string("--port: ") + error.what());
    }
}

CSession::CSession(const GlobalOptions& given) : options(given), progress(!given.noProgress && StderrIsConsole()) {
    OpenOptions open;
    open.replyTimeout = Milliseconds{options.timeoutMs};
    open.connectTimeout = Milliseconds{options.connectTimeoutMs};
    open.openSimulator = [this](const SimAddress& address) {
        simStateFile = address.stateFile;
        std::error_code unreadable;
        if (!simStateFile.empty() && !std::filesystem::exists(FilePath(simStateFile), unreadable)) {
            std::fprintf(stderr, "prnif: %s does not exist yet: the simulated printer starts from its default state\n",
                         simStateFile.c_str());
        }
        return sim::OpenSimTransport(address.stateFile, FormatTransportAddress(address));
    };
    open.interrupt = &InterruptFlag();
    // `--port auto` that finds no printer or several is a failure of its own
    // (exit 1, with the list), not a connection that could not be opened.
    const std::string port = options.port == kAutoPort ? ResolveAutoPort() : options.port;
    try {
        if (options.port.empty()) {
            std::fprintf(stderr,
                         "prnif: no --port given; using the built-in simulated printer (it forgets every change "
                         "when the tool ends: --port sim:FILE.json keeps its state in FILE.json, and `prnif "
                         "sim --listen` serves one printer to many runs)\n");
            line = OpenTransport(TransportAddress{SimAddress{}}, open);
        } else {
            line = OpenTransport(port, open);
        }
    } catch (const std::runtime_error& error) {
        throw CConnectFailure(error.what());
    }
    ThrowIfInterrupted();
    guard = std::make_unique<CExchangeGuard>(line.get(), Milliseconds{options.timeoutMs}, &InterruptFlag());
    CHostTransport* used = guard.get();
    if (options.trace) {
        tracer = std::make_unique<CTracingTransport>(
            guard.get(), line->Describe(),
            [this](const std::string& text) {
                progress.Clear();
                std::fprintf(stderr, "trace %s\n", text.c_str());
            },
            options.reveal);
        used = tracer.get();
    }
    handle = Initialize(used);
    if (handle == nullptr) {
        throw std::runtime_error("the library could not create its engine (out of memory)");
    }
    if (const int32_t registered = RegisterCallback(handle, &CProgressBar::Callback, &progress);
        registered != PRNIF_OK) {
        Finalize(&handle);
        cli::Check(registered, "registering the progress callback");
    }
}

CSession::~CSession() {
    progress.Finish();
    if (handle != nullptr) {
        UnregisterCallback(handle);
        Finalize(&handle);
    }
    // A `sim:FILE.json` printer keeps what this run changed for the next one.
    if (const auto* simulated = dynamic_cast<const sim::CSimTransport*>(line.get());
        simulated != nullptr && !simStateFile.empty()) {
        try {
            simulated->SaveState(simStateFile);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "prnif: %s\n", error.what());
        }
    }
}

int32_t CSession::Explain(int32_t result) {
    const CExchangeGuard::Cut cut = guard->TakeCut();
    if (result != PRNIF_OK && cut == CExchangeGuard::Cut::Interrupted) {
        throw CInterrupted();
    }
    return result;
}

void CSession::Check(int32_t result, const std::string& what) {
    const CExchangeGuard::Cut cut = guard->TakeCut();
    if (result == PRNIF_OK) {
        return;
    }
    if (cut == CExchangeGuard::Cut::Interrupted) {
        throw CInterrupted();
    }
    if (cut == CExchangeGuard::Cut::Deadline) {
        const std::string within = " within the " + std::to_string(options.timeoutMs) + " ms of --timeout";
        throw CResultFailure(what, result,
                             result == PRNIF_ERR_NO_REPLY ? "nothing" + within : "the reply was not complete" + within);
    }
    cli::Check(result, what);
}

} // namespace prnif::cli
