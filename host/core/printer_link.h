// CPrinterLink: the one way a host opens a printer. The transport its address
// names (or the built-in simulated printer), the guard that bounds every
// exchange and ends it on a stop request, the optional trace, the library
// handle and its progress callback, released in the right order; a
// `sim:FILE.json` printer's state goes back to its file on close, and the file
// is locked meanwhile, so that runs on one file take turns.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/os_support.h"
#include "prnif/prnif.h"
#include "transports/exchange_guard.h"
#include "transports/tracing_transport.h"
#include "transports/transport_address.h"
#include "transports/transport_base.h"

namespace prnif::core {

struct LinkOptions {
    // None: the built-in simulated printer, which forgets every change on close.
    std::optional<TransportAddress> address;
    int replyTimeoutMs = 1000; // the printer's time to answer, for every exchange
    int connectTimeoutMs = 3000;
    // Borrowed, may be null: once set, the exchange in progress ends at its
    // next step and the operation stops (CInterrupted).
    const std::atomic<bool>* stop = nullptr;
    // Who asked for the stop, for messages ("interrupted by SIGINT").
    std::function<std::string()> stopReason;
    // Every byte written and read, one line per call; empty: no trace.
    TraceSink trace;
    bool reveal = false; // the trace shows the Bluetooth security values
    // Things the user should know that are no failure ("FILE does not exist yet").
    std::function<void(const std::string&)> notice;
};

class CPrinterLink {
public:
    // Opens the connection; throws CConnectFailure when it cannot.
    explicit CPrinterLink(LinkOptions options);
    // Over a transport the caller owns and keeps alive (an in-process printer).
    CPrinterLink(CHostTransport* borrowed, std::string description, LinkOptions options);
    // Close's work, with a state that cannot be saved told through the notice.
    ~CPrinterLink();
    CPrinterLink(const CPrinterLink&) = delete;
    CPrinterLink& operator=(const CPrinterLink&) = delete;

    // Releases the handle; a `sim:FILE.json` printer's state goes back to its
    // file, then the file's lock is let go. Throws std::runtime_error naming
    // the file when the state could not be saved (the run's changes are lost).
    void Close();

    PrnifHandle Handle() const { return handle; }
    CExchangeGuard& Guard() { return *guard; }
    const LinkOptions& Options() const { return options; }
    std::string Describe() const;

    // The library's progress of each export goes to `callback` (null: nowhere).
    void SetProgress(ProgressCallback callback, void* userData);

    // True once a stop was asked for.
    bool StopRequested() const;
    // Throws CInterrupted once a stop was asked for.
    void ThrowIfStopped() const;
    std::string StopReason() const;

    // Throws CResultFailure unless `result` is PRNIF_OK, and says why the
    // guard ended an exchange: CInterrupted after a stop, no reply within the
    // reply time.
    void Check(int32_t result, const std::string& what);
    // The result, for a caller that goes on past failures; throws
    // CInterrupted when a stop ended the exchange.
    int32_t Explain(int32_t result);

private:
    void Start(std::unique_ptr<CTransportBase> opened);

    LinkOptions options;
    std::string simStateFile;           // the `sim:FILE.json` the printer's state goes back to
    std::unique_ptr<CFileLock> simLock; // held from before the file is read until it is written
    bool closed = false;
    std::unique_ptr<CTransportBase> line;
    std::unique_ptr<CExchangeGuard> guard;
    std::unique_ptr<CTracingTransport> tracer;
    PrnifHandle handle = nullptr;
};

} // namespace prnif::core
