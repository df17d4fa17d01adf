// Connections, the one-operation rule and the progress events of a printer.
#include "web/printer_slot.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

namespace prnif::web {

COperation::COperation(CPrinterSlot& owner, core::CPrinterLink& l, std::string operation)
    : slot(owner), link(l), name(std::move(operation)) {}

// The bar moves to the start of the step: index 3 of 12 over 0 to 100 gives 25. The values are
// stored because Callback later places the library's percentage within this step.
void COperation::Step(const std::string& stepLabel, int stepIndex, int stepTotal, int stepFrom, int stepTo) {
    index = stepIndex;
    // `total` is a divisor here and in Callback, so it must be at least 1.
    total = std::max(1, stepTotal);
    from = stepFrom;
    to = stepTo;
    Report(from + (to - from) * index / total, stepLabel);
}

// Reads the flag that Cancel() sets too, so it is true after a cancel as well as at shutdown.
bool COperation::Stopping() const {
    return slot.stopping.load();
}

void COperation::Report(int percent, const std::string& stepLabel) {
    // The lower bound is the last percentage sent, which keeps the bar from going back: after 40,
    // a report of 30 is sent as 40.
    percent = std::clamp(percent, std::max(last, 0), 100);
    // Repeats are dropped to spare the event stream. `last` starts at -1, so a first report of 0
    // still goes out.
    if (percent == last && stepLabel == label) {
        return;
    }
    last = percent;
    label = stepLabel;
    slot.Publish(
        "progress",
        nlohmann::json{{"printer", slot.Id()}, {"operation", name}, {"percent", percent}, {"step", label}}.dump());
}

// A static function with the operation passed as `userData`, so that pointer must stay valid while
// the callback is registered.
void PRNIF_CALL COperation::Callback(int32_t percent, void* userData) {
    auto* operation = static_cast<COperation*>(userData);
    const int within = std::clamp(static_cast<int>(percent), 0, 100);
    const int span = operation->to - operation->from;
    // Multiplies before the integer division to keep precision: index 3 of 12 with 50 percent done
    // inside the step gives 100 * 350 / 1200 = 29, between 25 and the next step's 33.
    operation->Report(operation->from + span * (operation->index * 100 + within) / (operation->total * 100),
                      operation->label);
}

CPrinterSlot::CPrinterSlot(int slotId, std::string slotAddress, LinkOptions linkOptions)
    : id(slotId), address(std::move(slotAddress)), options(linkOptions) {
    if (!address.empty()) {
        parsed = ParseTransportAddress(address);
    }
    keepOpen = !parsed || std::holds_alternative<SimAddress>(*parsed);
}

CPrinterSlot::~CPrinterSlot() = default;

// The link receives a pointer to `stopping` and functions that capture `this`, so it must not
// outlive the slot.
std::unique_ptr<core::CPrinterLink> CPrinterSlot::Open() {
    core::LinkOptions open;
    open.address = parsed;
    open.replyTimeoutMs = options.replyTimeoutMs;
    open.connectTimeoutMs = options.connectTimeoutMs;
    open.stop = &stopping;
    // Both a cancel and a shutdown set `stopping`; `shuttingDown` tells them apart when the reason
    // is asked for.
    open.stopReason = [this] {
        return shuttingDown ? std::string("the server is stopping") : std::string("cancelled");
    };
    open.reveal = options.reveal;
    open.trace = [this](const std::string& line) {
        std::lock_guard<std::mutex> guard(traceLock);
        trace.push_back(line);
    };
    return std::make_unique<core::CPrinterLink>(std::move(open));
}

CPrinterSlot::Outcome CPrinterSlot::Run(const std::string& operation, const std::function<void(COperation&)>& work) {
    // Tries the lock without waiting, so a second caller gets Busy at once. The lock is held until
    // Run returns and also guards `kept`.
    std::unique_lock<std::mutex> guard(operationLock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return Outcome::Busy;
    }
    busy = true;
    if (!shuttingDown) {
        stopping = false; // a cancel asked for an earlier operation
    }
    {
        std::lock_guard<std::mutex> traceGuard(traceLock);
        trace.clear();
    }
    Publish("start", nlohmann::json{{"printer", id}, {"operation", operation}}.dump());
    bool ok = false;
    std::string failure;
    // Shared by the success path and the catch block: it stores the trace and operation name under
    // one lock, then publishes the end event.
    const auto finish = [&] {
        {
            std::lock_guard<std::mutex> traceGuard(traceLock);
            lastTrace.swap(trace);
            trace.clear();
            lastOperation = operation;
        }
        nlohmann::json end = {{"printer", id}, {"operation", operation}, {"ok", ok}};
        if (!failure.empty()) {
            end["message"] = failure;
        }
        Publish("end", end.dump());
        busy = false;
    };
    try {
        std::unique_ptr<core::CPrinterLink> fresh;
        // A kept link is reused; otherwise a fresh one is opened, and it closes at the end of the
        // try block unless it is moved into `kept`.
        core::CPrinterLink* link = kept.get();
        if (link == nullptr) {
            fresh = Open();
            link = fresh.get();
        }
        COperation current(*this, *link, operation);
        link->SetProgress(&COperation::Callback, &current);
        work(current);
        // `current` is a local, so the callback is removed before it goes out of scope.
        link->SetProgress(nullptr, nullptr);
        // Reached only after `work` succeeds; if the first operation throws, its link is dropped
        // and the next one opens another.
        if (keepOpen && fresh) {
            kept = std::move(fresh);
        }
        ok = true;
    } catch (const std::exception& error) {
        failure = error.what();
        // The kept link outlives the failure while `current` is already destroyed, so no callback
        // may stay registered with its address.
        if (kept) {
            UnregisterCallback(kept->Handle());
        }
        finish();
        // The caller still receives the exception, after the end event has carried its message.
        throw;
    }
    finish();
    return Outcome::Done;
}

// Returns a copy made under the lock; lines of a running operation appear only once it finishes.
std::vector<std::string> CPrinterSlot::LastTrace() const {
    std::lock_guard<std::mutex> guard(traceLock);
    return lastTrace;
}

std::string CPrinterSlot::LastOperation() const {
    std::lock_guard<std::mutex> guard(traceLock);
    return lastOperation;
}

void CPrinterSlot::Publish(const std::string& event, const std::string& data) {
    events.Publish(event, data);
}

} // namespace prnif::web
