// Connections, the one-operation rule and the progress events of a printer.
#include "web/printer_slot.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

#include "sim/sim_transport.h"
#include "transports/open_transport.h"

namespace prnif::web {

// The transport, the tracer around it and the library handle on top.
struct CPrinterSlot::Link {
    std::unique_ptr<CTransportBase> line;
    std::unique_ptr<CTracingTransport> tracer;
    PrnifHandle handle = nullptr;
    ~Link() {
        if (handle != nullptr) {
            UnregisterCallback(handle);
            Finalize(&handle);
        }
    }
};

COperation::COperation(CPrinterSlot& owner, PrnifHandle h, std::string operation)
    : slot(owner), handle(h), name(std::move(operation)) {}

void COperation::Step(const std::string& stepLabel, int stepIndex, int stepTotal, int stepFrom, int stepTo) {
    index = stepIndex;
    total = std::max(1, stepTotal);
    from = stepFrom;
    to = stepTo;
    Report(from + (to - from) * index / total, stepLabel);
}

bool COperation::Stopping() const {
    return slot.stopping.load();
}

void COperation::Report(int percent, const std::string& stepLabel) {
    percent = std::clamp(percent, std::max(last, 0), 100);
    if (percent == last && stepLabel == label) {
        return;
    }
    last = percent;
    label = stepLabel;
    slot.Publish(
        "progress",
        nlohmann::json{{"printer", slot.Id()}, {"operation", name}, {"percent", percent}, {"step", label}}.dump());
}

void PRNIF_CALL COperation::Callback(int32_t percent, void* userData) {
    auto* operation = static_cast<COperation*>(userData);
    const int within = std::clamp(static_cast<int>(percent), 0, 100);
    const int span = operation->to - operation->from;
    operation->Report(operation->from + span * (operation->index * 100 + within) / (operation->total * 100),
                      operation->label);
}

CPrinterSlot::CPrinterSlot(int slotId, std::string slotAddress, LinkOptions linkOptions)
    : id(slotId), address(std::move(slotAddress)), options(linkOptions),
      keepOpen(std::holds_alternative<SimAddress>(ParseTransportAddress(address.empty() ? "sim" : address))) {}

CPrinterSlot::~CPrinterSlot() = default;

std::unique_ptr<CPrinterSlot::Link> CPrinterSlot::Open() {
    auto link = std::make_unique<Link>();
    OpenOptions open;
    open.replyTimeout = Milliseconds{options.replyTimeoutMs};
    open.connectTimeout = Milliseconds{options.connectTimeoutMs};
    open.openSimulator = [](const SimAddress& sim) {
        return sim::OpenSimTransport(sim.stateFile, FormatTransportAddress(sim));
    };
    link->line = address.empty() ? OpenTransport(TransportAddress{SimAddress{}}, open) : OpenTransport(address, open);
    link->tracer = std::make_unique<CTracingTransport>(
        link->line.get(), link->line->Describe(),
        [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(traceLock);
            trace.push_back(line);
        },
        options.reveal);
    link->handle = Initialize(link->tracer.get());
    if (link->handle == nullptr) {
        throw std::runtime_error("the library could not create its engine (out of memory)");
    }
    return link;
}

CPrinterSlot::Outcome CPrinterSlot::Run(const std::string& operation, const std::function<void(COperation&)>& work) {
    std::unique_lock<std::mutex> guard(operationLock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return Outcome::Busy;
    }
    busy = true;
    {
        std::lock_guard<std::mutex> traceGuard(traceLock);
        trace.clear();
    }
    Publish("start", nlohmann::json{{"printer", id}, {"operation", operation}}.dump());
    bool ok = false;
    std::string failure;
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
        std::unique_ptr<Link> fresh;
        Link* link = kept.get();
        if (link == nullptr) {
            fresh = Open();
            link = fresh.get();
        }
        COperation current(*this, link->handle, operation);
        RegisterCallback(link->handle, &COperation::Callback, &current);
        work(current);
        UnregisterCallback(link->handle);
        if (keepOpen && fresh) {
            kept = std::move(fresh);
        }
        ok = true;
    } catch (const std::exception& error) {
        failure = error.what();
        if (kept && kept->handle != nullptr) {
            UnregisterCallback(kept->handle);
        }
        finish();
        throw;
    }
    finish();
    return Outcome::Done;
}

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
