// One run of the tool against a printer: the transport opened from --port (or
// the built-in simulated printer), the guard that bounds every exchange and
// ends it on Ctrl-C, the optional trace, the library handle and the progress
// bar, released in the right order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/interruption.h"
#include "cli/progress_bar.h"
#include "prnif/prnif.h"
#include "transports/exchange_guard.h"
#include "transports/open_transport.h"
#include "transports/tracing_transport.h"
#include "transports/transport_base.h"

namespace prnif::cli {

struct GlobalOptions {
    std::string port;               // empty: the built-in simulated printer
    std::vector<std::string> ports; // every --port given (check and apply take several)
    bool trace = false;
    bool reveal = false; // show the Bluetooth security items in the clear
    bool noProgress = false;
    int timeoutMs = 1000; // the printer's time to answer, for every exchange
    int connectTimeoutMs = 3000;
    std::optional<int> exitCode; // set by the command that ran; unset when none was named
};

class CSession {
public:
    // Opens the connection; throws CConnectFailure when it cannot.
    explicit CSession(const GlobalOptions& options);
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    PrnifHandle Handle() const { return handle; }
    CProgressBar& Progress() { return progress; }
    const GlobalOptions& Options() const { return options; }
    CExchangeGuard& Guard() { return *guard; }

    // Like the free Check, and also says why the guard ended an exchange:
    // CInterrupted after a signal, no reply (-64) once the reply time passed.
    void Check(int32_t result, const std::string& what);
    // The result, for a caller that goes on past failures; throws
    // CInterrupted when a signal ended the exchange.
    int32_t Explain(int32_t result);

private:
    GlobalOptions options;
    CInterruptHandlers interruptHandlers;
    std::string simStateFile; // the `sim:FILE.json` the printer's state goes back to
    std::unique_ptr<CTransportBase> line;
    std::unique_ptr<CExchangeGuard> guard;
    std::unique_ptr<CTracingTransport> tracer;
    CProgressBar progress;
    PrnifHandle handle = nullptr;
};

// Checks the address given with --port without opening it; throws CUsageError.
void CheckPortAddress(const std::string& port);

// `--port auto`: the one printer found on this machine's ports (auto_port.cpp).
inline constexpr const char* kAutoPort = "auto";
// Throws std::runtime_error listing the ports when none or several answer.
std::string ResolveAutoPort();

} // namespace prnif::cli
