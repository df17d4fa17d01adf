// A printer's settings against a settings file: reading the items, the
// differences, applying them in one user-setting-mode session with a result
// per item, and the document `export` writes.
//
// Use (any host with a library handle; one handle per thread):
//   LoadResult loaded = LoadSettingsFile(path);          // or ParseSettingsText / ParseSettingsJson
//   if (!loaded.file) { show loaded.problems: each has its JSON path and message }
//   ApplyReport report = ApplySettings(handle, *loaded.file, {.check = false, .progress = ..., .stop = ...});
//   ReportJson(report, reveal)       // per item: unchanged | changed | failed, before, after, message
//   DifferencesJson(report, reveal)  // `prnif check --json`
//   PrinterReading r = ReadPrinter(handle, ExportItems(secrets), {.readOnlyItems = true, .secrets = secrets});
//   ExportDocument(r, {"prnif 1.0.0", port, ""})     // the file `prnif export` writes
// Nothing here prints, exits or touches signals; `stop` is the caller's way to interrupt.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "prnif/prnif.h"
#include "settings/settings_file.h"

namespace prnif::settings {

// Where a long operation is: `phase` is "read", "write" or "verify"; `index`
// counts the steps of that phase from 0 up to `total`.
struct ProgressEvent {
    const char* phase;
    std::string item; // ReportName of the item
    int index;
    int total;
};
using ProgressFn = std::function<void(const ProgressEvent&)>;
// Asked before every exchange; true stops the operation at that point.
using StopFn = std::function<bool()>;

struct ItemFailure {
    int32_t result; // the library's result code; 0: not attempted
    std::string message;
};

struct ReadItemValue {
    const SettingsItem* item;
    Value value;
};

struct PrinterReading {
    std::vector<ReadItemValue> values;                         // in the order asked
    std::vector<std::pair<std::string, ItemFailure>> failures; // ReportName, why
    nlohmann::json readOnly = nlohmann::json::object();        // the file's "readOnly" section
    bool connectionLost = false;

    const Value* Find(const SettingsItem& item) const;
};

struct ReadOptions {
    bool readOnlyItems = false; // also interface-info, bt-item-0 (and bt-security-q with secrets)
    bool secrets = false;       // bt-security-q among the read-only items
    ProgressFn progress;
    StopFn stop;
};

// Reads `items`, one exchange each (the security items in one exchange), and
// goes on past an item that fails; a lost connection, or a printer that has
// answered nothing at all, marks the rest as not read.
PrinterReading ReadPrinter(PrnifHandle handle, const std::vector<const SettingsItem*>& items,
                           const ReadOptions& options = {});

// The writable items an export holds: the interface items, and the security
// items R to X when `secrets`.
std::vector<const SettingsItem*> ExportItems(bool secrets);

struct ExportInfo {
    std::string tool;    // "prnif 1.0.0"
    std::string port;    // where the settings came from
    std::string created; // UTC, ISO 8601; empty: now
};
// The settings file of `reading`: the items read, failures under
// metadata.notRead, read-only items under "readOnly".
nlohmann::ordered_json ExportDocument(const PrinterReading& reading, const ExportInfo& info);

enum class Outcome { Unchanged, Changed, Failed };
const char* OutcomeName(Outcome outcome); // "unchanged", "changed", "failed"

struct ItemResult {
    const SettingsItem* item;
    Outcome outcome;
    std::optional<Value> before; // what the printer held; none when it could not be read
    std::optional<Value> after;  // what it holds now (the file's value in check mode); none when unknown
    bool written = false;        // a write was sent for it
    std::string message;         // why it failed
};

// How a session ended: interrupted, or why it failed (empty: it did not).
struct SessionEnd {
    bool interrupted = false;
    std::string failure;
};

// The user-setting-mode session around apply's writes. This one calls
// StartSettingMode and ExitSettingMode itself and asks `stop` before every
// write; a host with a session of its own (the prnif tool bounds the leave
// after a signal) overrides the three members.
class CSettingModeRunner {
public:
    explicit CSettingModeRunner(PrnifHandle handle, StopFn stop = {});
    virtual ~CSettingModeRunner() = default;
    // Enters the mode, runs `writes` and leaves the mode on every path, also
    // when `writes` ends early because Write threw.
    virtual SessionEnd Run(const std::function<void()>& writes);
    // One library call that writes `items` (report names); its result. It may
    // throw to end the session (an interruption); Run catches that.
    virtual int32_t Write(const std::vector<std::string>& items, const std::function<int32_t()>& call);
    // The same for the call that leaves the mode itself (the interface
    // selection's own transaction): always the last write.
    virtual int32_t WriteAndLeave(const std::string& item, const std::function<int32_t()>& call);

private:
    PrnifHandle handle;
    StopFn stop;
};

struct ApplyOptions {
    bool check = false; // report what would change, write nothing
    ProgressFn progress;
    StopFn stop; // asked before every exchange: an interruption ends the writes and leaves the mode
    CSettingModeRunner* runner = nullptr; // null: a CSettingModeRunner with `stop`
};

struct ApplyReport {
    bool check = false;
    std::vector<ItemResult> items; // one per item of the file, in the order written
    bool interrupted = false;
    std::string failure; // a failure of the session itself (entering or leaving the mode)

    bool Changed() const; // some item changed (or would change, in check mode)
    bool Failed() const;  // some item failed, or the session did
};

// Reads the items the file names, and unless `check` writes those that differ
// inside one user-setting-mode session: everything else first, then USB
// class, baud rate and interface selection; each written item is read back
// and compared. The mode is left on every path, interruption included; only
// a lost link can keep the printer from hearing it.
ApplyReport ApplySettings(PrnifHandle handle, const SettingsFile& file, const ApplyOptions& options = {});

// {"check": b, "changed": b, "failed": b, "interrupted": b, "failure"?: s,
//  "items": [{"item", "status", "before", "after", "written", "message"?}]};
// security values are "**" unless `reveal`.
nlohmann::json ReportJson(const ApplyReport& report, bool reveal);
// `check`'s document: {"changed": b, "items": [{"item", "before", "after"}]}
// with only the items that differ.
nlohmann::json DifferencesJson(const ApplyReport& report, bool reveal);

} // namespace prnif::settings
