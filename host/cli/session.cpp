// Opening and closing a session.
#include "cli/session.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "cli/cli_errors.h"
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

CSession::CSession(const GlobalOptions& given)
    : options(given), progress(!given.noProgress && ::isatty(STDERR_FILENO)) {
    OpenOptions open;
    open.replyTimeout = Milliseconds{options.timeoutMs};
    open.connectTimeout = Milliseconds{options.connectTimeoutMs};
    open.openSimulator = [](const SimAddress& address) {
        return sim::OpenSimTransport(address.stateFile, FormatTransportAddress(address));
    };
    if (options.port.empty()) {
        std::fprintf(stderr, "prnif: no --port given; using the built-in simulated printer\n");
        line = OpenTransport(TransportAddress{SimAddress{}}, open);
    } else {
        line = OpenTransport(options.port == kAutoPort ? ResolveAutoPort() : options.port, open);
    }
    CHostTransport* used = line.get();
    if (options.trace) {
        tracer = std::make_unique<CTracingTransport>(
            line.get(), line->Describe(),
            [](const std::string& text) { std::fprintf(stderr, "trace %s\n", text.c_str()); }, options.reveal);
        used = tracer.get();
    }
    handle = Initialize(used);
    if (handle == nullptr) {
        throw std::runtime_error("the library could not create its engine (out of memory)");
    }
    if (const int32_t registered = RegisterCallback(handle, &CProgressBar::Callback, &progress);
        registered != PRNIF_OK) {
        Finalize(&handle);
        Check(registered, "registering the progress callback");
    }
}

CSession::~CSession() {
    progress.Finish();
    if (handle != nullptr) {
        UnregisterCallback(handle);
        Finalize(&handle);
    }
}

} // namespace prnif::cli
