// prnif._native: one printer link of the host core for Python, with the GIL
// released during every exchange and one operation per printer at a time.
// Failures leave as _native.Failure(kind, code, message, details); the
// package turns them into its own exception classes.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/apply.h"
#include "core/apply_report.h"
#include "core/core_errors.h"
#include "core/item_catalogue.h"
#include "core/item_values.h"
#include "core/printer_link.h"
#include "core/read_items.h"
#include "core/write_plan.h"
#include "find/find_target.h"
#include "settings/export_document.h"
#include "settings/settings_file.h"
#include "transports/transport_address.h"

namespace py = pybind11;
using nlohmann::json;

namespace {

PyObject* failureType = nullptr; // _native.Failure

// The package's way to force a write the rules allow only when forced.
std::string ForceHint(bool forceable) {
    return forceable ? "; pass force=True to write it anyway" : "";
}

// Raises _native.Failure(kind, code, message, details) as a Python error.
[[noreturn]] void Fail(const char* kind, std::optional<int32_t> code, const std::string& message,
                       py::object details = py::none()) {
    py::object codeObject = code ? py::object(py::int_(*code)) : py::object(py::none());
    py::tuple args = py::make_tuple(kind, codeObject, message, details);
    PyErr_SetObject(failureType, args.ptr());
    throw py::error_already_set();
}

template <typename Json> py::object ToPython(const Json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return py::none();
    case json::value_t::boolean:
        return py::bool_(value.template get<bool>());
    case json::value_t::number_integer:
        return py::int_(value.template get<int64_t>());
    case json::value_t::number_unsigned:
        return py::int_(value.template get<uint64_t>());
    case json::value_t::number_float:
        return py::float_(value.template get<double>());
    case json::value_t::string:
        return py::str(value.template get_ref<const std::string&>());
    case json::value_t::array: {
        py::list list;
        for (const auto& element : value) {
            list.append(ToPython(element));
        }
        return list;
    }
    case json::value_t::object: {
        py::dict dict;
        for (auto it = value.begin(); it != value.end(); ++it) {
            dict[py::str(it.key())] = ToPython(it.value());
        }
        return dict;
    }
    default:
        return py::none();
    }
}

// A Python value as JSON, for ValueFromJson; a type JSON has not is a
// TypeError naming where it was found.
json FromPython(py::handle value, const std::string& where, int depth = 0) {
    if (depth > 16) {
        throw py::value_error(where + ": nested too deeply");
    }
    if (value.is_none()) {
        return nullptr;
    }
    if (py::isinstance<py::bool_>(value)) {
        return value.cast<bool>();
    }
    if (py::isinstance<py::int_>(value)) {
        try {
            return value.cast<int64_t>();
        } catch (const py::cast_error&) {
            throw py::value_error(where + ": the number is out of range");
        }
    }
    if (py::isinstance<py::float_>(value)) {
        const double number = value.cast<double>();
        if (!std::isfinite(number)) {
            throw py::value_error(where + ": not a finite number");
        }
        return number;
    }
    if (py::isinstance<py::str>(value)) {
        return value.cast<std::string>();
    }
    if (py::isinstance<py::dict>(value)) {
        json object = json::object();
        for (auto [key, element] : value.cast<py::dict>()) {
            if (!py::isinstance<py::str>(key)) {
                throw py::type_error(where + ": keys must be strings");
            }
            const std::string name = key.cast<std::string>();
            object[name] = FromPython(element, where + "." + name, depth + 1);
        }
        return object;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        json array = json::array();
        for (py::handle element : value) {
            array.push_back(FromPython(element, where + "[]", depth + 1));
        }
        return array;
    }
    throw py::type_error(where + ": a " + std::string(py::str(value.get_type().attr("__name__"))) +
                         " is no settings value");
}

// The GIL released for the length of a scope. Unlike py::gil_scoped_release
// its destructor may let the thread's own end pass: Python ends a thread that
// takes the GIL back while the interpreter shuts down (a daemon thread still
// talking to a printer at exit), and that unwinding must not meet a noexcept
// destructor, which would abort the process.
class CGilReleased {
public:
    CGilReleased() : state(PyEval_SaveThread()) {}
    ~CGilReleased() noexcept(false) { PyEval_RestoreThread(state); }
    CGilReleased(const CGilReleased&) = delete;
    CGilReleased& operator=(const CGilReleased&) = delete;

private:
    PyThreadState* state;
};

// Set by shutdown() as the interpreter ends: every operation in progress
// stops at its next step and leaves the mode, and shutdown() waits for them
// (a daemon thread's included) before Python takes the threads down.
std::atomic<bool> shuttingDown{false};
// The interpreter's main thread (threading.main_thread()), where Python runs
// its signal handlers (KeyboardInterrupt).
unsigned long mainThread = 0;
std::atomic<int> inFlight{0};

// One operation with the printer in progress, for shutdown() to wait on.
class CInFlight {
public:
    CInFlight() { ++inFlight; }
    ~CInFlight() { --inFlight; }
    CInFlight(const CInFlight&) = delete;
    CInFlight& operator=(const CInFlight&) = delete;
};

void Shutdown() {
    shuttingDown.store(true);
    const CGilReleased released;
    // The leave after a stop is bounded (CSettingModeSession::kLeaveBudget),
    // and so is this wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (inFlight.load() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What a progress callback or a signal check raised, kept until the core
// call returns, and the stop flag it set.
struct PendingError {
    std::optional<py::error_already_set> error;
};

class CPythonPrinter {
public:
    CPythonPrinter(const std::string& address, int timeoutMs, int connectTimeoutMs) {
        if (timeoutMs <= 0 || connectTimeoutMs <= 0) {
            throw py::value_error("timeouts must be positive numbers of milliseconds");
        }
        prnif::core::LinkOptions options;
        try {
            options.address = prnif::ParseTransportAddress(address);
        } catch (const std::invalid_argument& error) {
            throw py::value_error(std::string("address: ") + error.what());
        }
        options.replyTimeoutMs = timeoutMs;
        options.connectTimeoutMs = connectTimeoutMs;
        options.stop = &stopFlag;
        options.stopReason = [] { return std::string("interrupted by KeyboardInterrupt"); };
        description = address;
        std::string connectError;
        int32_t connectResult = PRNIF_ERR_CONNECTION;
        {
            const CGilReleased released;
            try {
                link = std::make_unique<prnif::core::CPrinterLink>(std::move(options));
            } catch (const prnif::core::CResultFailure& error) {
                connectError = error.what();
                connectResult = error.code;
            } catch (const std::exception& error) {
                connectError = error.what();
            }
        }
        if (!link) {
            Fail("NoConnection", connectResult, connectError);
        }
    }

    ~CPythonPrinter() {
        const CGilReleased released;
        const std::lock_guard<std::mutex> lock(busy);
        link.reset();
    }

    void Close() {
        const CGilReleased released;
        const std::lock_guard<std::mutex> lock(busy);
        link.reset();
    }

    bool Closed() {
        const CGilReleased released;
        const std::lock_guard<std::mutex> lock(busy);
        return !link;
    }

    std::string Describe() const { return description; }

    // Asks the operation in progress (from another thread) to stop at its
    // next step; the mode is left as after a KeyboardInterrupt.
    void RequestStop() { stopFlag.store(true); }

    py::dict Read(bool reveal) {
        std::vector<const prnif::core::ItemRow*> rows;
        for (const prnif::core::ItemRow& row : prnif::core::Catalogue()) {
            rows.push_back(&row);
        }
        const prnif::core::PrinterReading reading = ReadRows(rows);
        RaiseForFailures(reading);
        const nlohmann::json settings = prnif::core::ReadingJson(reading, reveal);
        // A number outside its item's range is no value to hand a script.
        if (const nlohmann::json& outside = settings["outOfRange"]; !outside.empty()) {
            const auto first = outside.begin();
            std::string message = first.key() + " has no usable value: " + first.value()["message"].get<std::string>();
            if (outside.size() > 1) {
                message += " (and " + std::to_string(outside.size() - 1) + " more items out of range)";
            }
            Fail("Error", std::nullopt, message);
        }
        return ToPython(settings["items"]).cast<py::dict>();
    }

    py::object Export(bool includeSecrets) {
        const prnif::core::PrinterReading reading = ReadRows(prnif::core::ExportItems(includeSecrets));
        RaiseForFailures(reading);
        const nlohmann::ordered_json document =
            prnif::settings::ExportDocument(reading, {std::string("prnif ") + PRNIF_VERSION, description, {}});
        return ToPython(document);
    }

    // Returns the report as the tool's JSON; raises Failure with the report
    // in its details after an interruption or a failed write.
    py::object Apply(const py::dict& wanted, bool check, bool force, const py::object& progress) {
        prnif::core::DesiredItems items;
        py::list problems;
        for (auto [key, given] : wanted) {
            if (!py::isinstance<py::str>(key)) {
                throw py::type_error("item names must be strings");
            }
            const std::string name = key.cast<std::string>();
            const std::string path = prnif::settings::JsonPath({name});
            const prnif::core::ItemRow* row = prnif::core::FindItem(name);
            if (row == nullptr) {
                problems.append(py::make_tuple(path, "unknown item \"" + name + "\""));
                continue;
            }
            const json value = FromPython(given, path);
            if (row->secret && prnif::core::IsMaskedValue(value)) {
                problems.append(py::make_tuple(path, "a masked secret cannot be written; give its value"));
                continue;
            }
            const prnif::core::ParsedValue parsed = prnif::core::ValueFromJson(*row, value);
            if (!parsed.value) {
                problems.append(py::make_tuple(path, parsed.error));
                continue;
            }
            if (prnif::core::IsEmptyValue(*row, *parsed.value)) {
                problems.append(py::make_tuple(path, prnif::core::EmptyValueRule(*row)));
                continue;
            }
            items.push_back({row, *parsed.value});
        }
        for (const prnif::core::PlanProblem& problem : prnif::core::CheckPlan(items, {force, !check})) {
            problems.append(py::make_tuple(prnif::settings::JsonPath({problem.row->name}),
                                           problem.message + ForceHint(problem.forceable)));
        }
        if (!problems.empty()) {
            Fail("InvalidSettings", std::nullopt, "the wanted settings break the rules", problems);
        }

        PendingError pending;
        prnif::core::ApplyOptions options;
        options.check = check;
        options.progress = [&](const prnif::core::ProgressEvent& event) {
            Progress(pending, progress, event.done, event.total, std::string(event.phase) + " " + event.item);
        };
        std::optional<prnif::core::ApplyReport> report;
        std::string failure;
        int32_t failureResult = PRNIF_ERR_UNKNOWN;
        bool interrupted = false;
        bool open = false;
        {
            const CGilReleased released;
            const std::lock_guard<std::mutex> lock(busy);
            const CInFlight flight;
            if (link) {
                open = true;
                stopFlag.store(shuttingDown.load());
                try {
                    report = prnif::core::Apply(*link, items, options);
                } catch (const prnif::core::CInterrupted& error) {
                    interrupted = true;
                    failure = error.what();
                } catch (const prnif::core::CResultFailure& error) {
                    failure = error.what();
                    failureResult = error.code;
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            }
        }
        if (!open) {
            Fail("Closed", std::nullopt, "the printer is closed");
        }
        if (pending.error && !pending.error->matches(PyExc_KeyboardInterrupt)) {
            // The progress callback's own error, after the mode was left.
            throw std::move(*pending.error);
        }
        if (!report) {
            if (interrupted) {
                Fail("Interrupted", std::nullopt, failure);
            }
            Fail(failureResult == PRNIF_ERR_NO_REPLY ? "NoReply" : "Error", failureResult, failure);
        }
        py::object shown = ToPython(prnif::core::ReportJson(*report, false));
        if (report->interrupted || pending.error) {
            Fail("Interrupted", std::nullopt, "interrupted; the mode was left and the report says what was written",
                 shown);
        }
        if (report->Failed()) {
            RaiseForReport(*report, shown);
        }
        return shown;
    }

private:
    // One progress event: the user's callback under the GIL, after Python's
    // signal handlers ran; an error from either stops the operation.
    void Progress(PendingError& pending, const py::object& callback, int done, int total, const std::string& step) {
        if (shuttingDown.load() || _Py_IsFinalizing()) {
            // The interpreter is ending: this thread must not take the GIL
            // inside the core's call, so the operation stops (and the mode is
            // left) before the thread ends on its way back.
            stopFlag.store(true);
            return;
        }
        // Only the main thread runs Python's signal handlers: another thread
        // with no callback has nothing to do under the GIL, and taking it for
        // every item would queue the threads of a fleet behind each other.
        if (callback.is_none() && PyThread_get_thread_ident() != mainThread) {
            return;
        }
        py::gil_scoped_acquire acquire;
        if (pending.error) {
            return;
        }
        try {
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            if (!callback.is_none()) {
                const double percent = total > 0 ? 100.0 * done / total : 100.0;
                callback(percent, step);
            }
        } catch (py::error_already_set& error) {
            pending.error = std::move(error);
            stopFlag.store(true);
        }
    }

    // Reads `rows`; a KeyboardInterrupt between two reads stops the walk and
    // raises Interrupted.
    prnif::core::PrinterReading ReadRows(const std::vector<const prnif::core::ItemRow*>& rows) {
        std::optional<prnif::core::PrinterReading> reading;
        std::string failure;
        PendingError pending;
        prnif::core::ReadOptions options;
        const py::object noCallback = py::none();
        options.progress = [&](const prnif::core::ProgressEvent& event) {
            Progress(pending, noCallback, event.done, event.total, {});
        };
        {
            const CGilReleased released;
            const std::lock_guard<std::mutex> lock(busy);
            const CInFlight flight;
            if (link) {
                stopFlag.store(shuttingDown.load());
                try {
                    reading = prnif::core::ReadItems(*link, rows, options);
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            }
        }
        if (pending.error) {
            if (!pending.error->matches(PyExc_KeyboardInterrupt)) {
                throw std::move(*pending.error);
            }
            Fail("Interrupted", std::nullopt, "interrupted; nothing was written");
        }
        if (reading && !reading->failures.empty() && stopFlag.load()) {
            Fail("Interrupted", std::nullopt, "interrupted; the items not read: " + NotRead(*reading));
        }
        if (!reading && failure.empty()) {
            Fail("Closed", std::nullopt, "the printer is closed");
        }
        if (!reading) {
            Fail("Error", std::nullopt, failure);
        }
        return std::move(*reading);
    }

    static std::string NotRead(const prnif::core::PrinterReading& reading) {
        std::string names;
        for (const auto& [name, failure] : reading.failures) {
            names += (names.empty() ? "" : ", ") + name;
        }
        return names;
    }

    static void RaiseForFailures(const prnif::core::PrinterReading& reading) {
        if (reading.failures.empty()) {
            return;
        }
        const auto& [name, first] = reading.failures.front();
        std::string message = name + " " + first.message;
        if (reading.failures.size() > 1) {
            message += " (and " + std::to_string(reading.failures.size() - 1) + " more items not read)";
        }
        const bool noReply = first.result == PRNIF_ERR_NO_REPLY;
        Fail(noReply ? "NoReply" : "Error", first.result != 0 ? std::optional<int32_t>(first.result) : std::nullopt,
             message);
    }

    static void RaiseForReport(const prnif::core::ApplyReport& report, const py::object& shown) {
        py::dict details;
        details["report"] = shown;
        // The session's own failure, else the first item's.
        std::string message = report.failure;
        std::optional<int32_t> code;
        if (report.session && report.session->code != 0 && report.session->result != PRNIF_OK) {
            code = report.session->result;
        }
        for (const prnif::core::ItemResult& item : report.items) {
            if (item.outcome == prnif::core::Outcome::Failed && message.empty()) {
                message = std::string(item.row->name) + " " + item.message;
            }
            if (item.outcome == prnif::core::Outcome::Failed && !code && item.result != PRNIF_OK) {
                code = item.result;
            }
        }
        const char* kind = "Error";
        if (report.session) {
            // Keyed by the core's names of each item's end, spaces as underscores.
            for (const prnif::core::WriteEnd end :
                 {prnif::core::WriteEnd::Written, prnif::core::WriteEnd::MayHaveBeenSent,
                  prnif::core::WriteEnd::NotWritten}) {
                py::list names;
                for (const prnif::core::ItemOutcome& item : report.session->items) {
                    if (prnif::core::EndOf(item) == end) {
                        names.append(item.name);
                    }
                }
                std::string key = prnif::core::WriteEndName(end);
                std::replace(key.begin(), key.end(), ' ', '_');
                details[py::str(key)] = names;
            }
            if (report.session->code == prnif::core::kExitPartialWrite) {
                kind = "PartialWrite";
            } else if (report.session->code == prnif::core::kExitNoReply) {
                kind = "NoReply";
            }
        }
        Fail(kind, code, message, details);
    }

    std::string description;
    std::mutex busy; // one operation per printer at a time
    std::atomic<bool> stopFlag{false};
    std::unique_ptr<prnif::core::CPrinterLink> link;
};

// A settings file's writable items as name -> value in the file's forms,
// after the schema, the values and the rules every write follows.
py::dict LoadSettings(const std::string& path, bool force) {
    prnif::settings::LoadResult loaded;
    std::vector<prnif::settings::Problem> problems;
    {
        const CGilReleased released;
        loaded = prnif::settings::LoadSettingsFile(path);
        problems = loaded.problems;
        if (loaded.file) {
            problems = prnif::settings::CheckWrites(*loaded.file, {force, true});
        }
    }
    if (!problems.empty()) {
        py::list list;
        for (const prnif::settings::Problem& problem : problems) {
            list.append(py::make_tuple(problem.path, problem.message + ForceHint(problem.forceable)));
        }
        Fail("InvalidSettings", std::nullopt, path + " is not a valid settings file", list);
    }
    py::dict items;
    for (const prnif::core::DesiredItem& item : loaded.file->items) {
        items[py::str(item.row->name)] = ToPython(prnif::core::ValueToJson(*item.row, item.value));
    }
    return items;
}

// find(): the detection, probe or sweep on a thread of its own, while this
// thread waits with the GIL released and looks at Python's signals every
// 50 ms; a KeyboardInterrupt stops the find at its next address or rate.
py::object Find(const std::string& target, int jobs, std::optional<int> probeTimeoutMs,
                std::optional<int> connectTimeoutMs, bool force) {
    if (jobs < 1 || jobs > 1024) {
        throw py::value_error("jobs must be from 1 to 1024");
    }
    for (const std::optional<int>& timeout : {probeTimeoutMs, connectTimeoutMs}) {
        if (timeout && (*timeout < 1 || *timeout > 60000)) {
            throw py::value_error("timeouts must be from 0.001 to 60 seconds");
        }
    }
    prnif::find::FindTarget parsed;
    try {
        parsed = prnif::find::ParseFindTarget(target, force);
    } catch (const prnif::find::CFindTargetError& error) {
        std::string message = error.what();
        if (const size_t at = message.find("give --force"); at != std::string::npos) {
            message.replace(at, 12, "pass force=True");
        }
        throw py::value_error("target: " + message);
    }
    struct Run {
        std::atomic<bool> stop{false};
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        std::optional<prnif::find::FindResult> result;
        std::string failure;
        bool targetError = false;
    };
    auto run = std::make_shared<Run>();
    prnif::find::FindLimits limits;
    limits.jobs = jobs;
    limits.stop = &run->stop;
    if (probeTimeoutMs) {
        limits.probeTimeout = prnif::find::Milliseconds{*probeTimeoutMs};
    }
    if (connectTimeoutMs) {
        limits.connectTimeout = prnif::find::Milliseconds{*connectTimeoutMs};
    }
    const CInFlight flight;
    std::thread worker([run, parsed, limits] {
        std::optional<prnif::find::FindResult> result;
        std::string failure;
        bool targetError = false;
        try {
            result = prnif::find::RunFind(parsed, limits);
        } catch (const prnif::find::CFindTargetError& error) {
            failure = error.what();
            targetError = true;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        const std::lock_guard<std::mutex> guard(run->lock);
        run->result = std::move(result);
        run->failure = std::move(failure);
        run->targetError = targetError;
        run->done = true;
        run->ended.notify_all();
    });
    std::optional<py::error_already_set> signal;
    for (bool done = false; !done;) {
        {
            const CGilReleased released;
            std::unique_lock<std::mutex> guard(run->lock);
            done = run->ended.wait_for(guard, std::chrono::milliseconds(50), [&] { return run->done; });
            if (!done && (signal || shuttingDown.load() || _Py_IsFinalizing())) {
                // Stopped: the sweep ends soon after (its connects and probes are
                // bounded); wait for it without the GIL, which may be gone at exit.
                run->stop.store(true);
                run->ended.wait(guard, [&] { return run->done; });
                done = true;
            }
            if (done) {
                guard.unlock();
                worker.join();
            }
        }
        if (!done && PyErr_CheckSignals() != 0) {
            signal.emplace();
        }
    }
    if (signal) {
        if (!signal->matches(PyExc_KeyboardInterrupt)) {
            throw std::move(*signal);
        }
        const size_t found = run->result ? prnif::find::FoundPrinters(*run->result).size() : 0;
        Fail("Interrupted", std::nullopt, "interrupted; " + std::to_string(found) + " printer(s) found before it",
             run->result ? ToPython(prnif::find::FindJson(*run->result)) : py::object(py::none()));
    }
    if (run->targetError) {
        throw py::value_error(std::string("target: ") + run->failure);
    }
    if (!run->result) {
        Fail("NoConnection", PRNIF_ERR_CONNECTION, run->failure);
    }
    return ToPython(prnif::find::FindJson(*run->result)["printers"]);
}

} // namespace

PYBIND11_MODULE(_native, module) {
    module.doc() = "The host core of prnif for Python; use the prnif package, not this module.";
    static py::exception<std::runtime_error> failure(module, "Failure");
    failureType = failure.ptr();
    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

    py::class_<CPythonPrinter>(module, "Link")
        .def(py::init<const std::string&, int, int>(), py::arg("address"), py::arg("timeout_ms") = 1000,
             py::arg("connect_timeout_ms") = 3000)
        .def("read", &CPythonPrinter::Read, py::arg("reveal") = false)
        .def("export", &CPythonPrinter::Export, py::arg("include_secrets") = false)
        .def("apply", &CPythonPrinter::Apply, py::arg("items"), py::arg("check") = false, py::arg("force") = false,
             py::arg("progress") = py::none())
        .def("close", &CPythonPrinter::Close)
        .def("request_stop", &CPythonPrinter::RequestStop)
        .def_property_readonly("closed", &CPythonPrinter::Closed)
        .def_property_readonly("address", &CPythonPrinter::Describe);

    module.def("shutdown", &Shutdown, "Stops every operation in progress and waits for them to end (at exit).");
    module.def("load_settings", &LoadSettings, py::arg("path"), py::arg("force") = false);
    module.def("find", &Find, py::arg("target"), py::arg("jobs") = 64, py::arg("probe_timeout_ms") = py::none(),
               py::arg("connect_timeout_ms") = py::none(), py::arg("force") = false);

    py::list names;
    for (const prnif::core::ItemRow& row : prnif::core::Catalogue()) {
        names.append(row.name);
    }
    module.attr("ITEM_NAMES") = names;
    module.attr("VERSION") = PRNIF_VERSION;
}
