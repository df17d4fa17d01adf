// One printer the page can show: its address, the connection opened for each
// operation (kept open for the in-process simulated printer, whose state lives
// in it), the one operation allowed at a time, its progress events and the
// trace of its last operation.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/printer_link.h"
#include "prnif/prnif.h"
#include "web/event_hub.h"

namespace prnif::web {

struct LinkOptions {
    int replyTimeoutMs = 1000;
    int connectTimeoutMs = 3000;
    bool reveal = false; // the trace shows the Bluetooth security values
};

class CPrinterSlot;

// The library handle of one operation; feeds the library's progress into the
// printer's events as the operation's overall percentage.
class COperation {
public:
    PrnifHandle Handle() const { return link.Handle(); }
    core::CPrinterLink& Link() const { return link; }
    // The operation's current step ("read baud-rate") and which of `total`
    // steps it is, within the part of the bar from `from` to `to` percent; the
    // library's own percentage then counts within that step. The bar never
    // goes back within an operation.
    void Step(const std::string& label, int index, int total, int from = 0, int to = 100);
    void Report(int percent, const std::string& label);
    // The server is stopping: the operation ends at the next exchange (and
    // leaves user setting mode).
    bool Stopping() const;

private:
    friend class CPrinterSlot;
    COperation(CPrinterSlot& slot, core::CPrinterLink& link, std::string name);
    static void PRNIF_CALL Callback(int32_t percent, void* userData);
    CPrinterSlot& slot;
    core::CPrinterLink& link;
    std::string name;
    std::string label;
    int index = 0;
    int total = 1;
    int from = 0;
    int to = 100;
    int last = -1;
};

class CPrinterSlot {
public:
    // `address` empty: the built-in simulated printer. Throws
    // std::invalid_argument for a malformed address.
    CPrinterSlot(int id, std::string address, LinkOptions options);
    ~CPrinterSlot();
    CPrinterSlot(const CPrinterSlot&) = delete;
    CPrinterSlot& operator=(const CPrinterSlot&) = delete;

    int Id() const { return id; }
    const std::string& Address() const { return address; }
    CEventHub& Events() { return events; }

    enum class Outcome { Done, Busy };
    // Runs `work` as the printer's one operation, with a connection and a
    // library handle; Busy (and nothing run) when another operation is under
    // way. A connection that cannot be opened throws std::runtime_error.
    Outcome Run(const std::string& operation, const std::function<void(COperation&)>& work);
    bool IsBusy() const { return busy.load(); }
    // The server is stopping: a running operation ends at its next exchange
    // (and leaves user setting mode), and none starts again.
    void RequestStop() {
        shuttingDown = true;
        stopping = true;
    }
    // Asks the running operation, if any, to end at its next exchange.
    void Cancel() { stopping = true; }

    // The trace lines of the last operation (secrets masked unless revealed).
    std::vector<std::string> LastTrace() const;
    std::string LastOperation() const;

private:
    friend class COperation;
    std::unique_ptr<core::CPrinterLink> Open();
    void Publish(const std::string& event, const std::string& data);

    int id;
    std::string address;
    std::optional<TransportAddress> parsed; // `address` parsed, once; none: the built-in simulated printer
    LinkOptions options;
    bool keepOpen; // the in-process simulated printer
    std::atomic<bool> busy{false};
    std::atomic<bool> stopping{false};     // the running operation's stop flag
    std::atomic<bool> shuttingDown{false}; // stopping stays set
    std::mutex operationLock;
    std::unique_ptr<core::CPrinterLink> kept;
    CEventHub events;
    mutable std::mutex traceLock;
    std::vector<std::string> trace;     // being written by the running operation
    std::vector<std::string> lastTrace; // of the last finished operation
    std::string lastOperation;
};

} // namespace prnif::web
