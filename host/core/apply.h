// The one write path: the items a host wants (from `prnif set`, a settings
// file, the page or a script) are checked against the rules every write
// follows, read from the printer, written where they differ inside one
// user-setting-mode session in write order (the items that can cut the link
// last), read back, and reported item by item. Also the plain read of many
// items. Nothing here prints, exits or touches signals: a stop is the link's
// stop flag.
//
//   DesiredItems wanted = ...;                               // row + value each
//   std::vector<PlanProblem> problems = CheckPlan(wanted, {.force = false});
//   ApplyReport report = Apply(link, wanted, {.check = false, .progress = ...});
//   ReportJson(report, reveal)       // per item: unchanged | changed | failed, before, after, message
//   DifferencesJson(report, reveal)  // `prnif check --json`
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/item_catalogue.h"
#include "core/item_values.h"
#include "core/printer_link.h"
#include "core/setting_mode_session.h"

namespace prnif::core {

// Where a long operation is: `phase` is "read", "write" or "verify", `item`
// the item's name (or the group written together); `done` counts the steps
// finished of `total` planned, and never goes back.
struct ProgressEvent {
    const char* phase;
    std::string item;
    int done;
    int total;
};
using ProgressFn = std::function<void(const ProgressEvent&)>;

struct ItemFailure {
    int32_t result; // the library's result code; 0: not attempted
    std::string message;
};

struct ReadItemValue {
    const ItemRow* row;
    Value value;
};

struct PrinterReading {
    std::vector<ReadItemValue> values;                         // in the order asked
    std::vector<std::pair<std::string, ItemFailure>> failures; // item name, why
    bool connectionLost = false;

    const Value* Find(const ItemRow& row) const;
};

struct ReadOptions {
    int infoVariant = 0; // which interface-information request
    ProgressFn progress;
};

// Reads `rows` one exchange each (the security items in one exchange), and
// goes on past an item that fails; a stop, a lost connection, or a printer
// that has answered nothing at all marks the rest as not read.
PrinterReading ReadItems(CPrinterLink& link, const std::vector<const ItemRow*>& rows, const ReadOptions& options = {});

// What an export holds: every item of the interface record and, with
// `secrets`, the security items.
std::vector<const ItemRow*> ExportItems(bool secrets);

struct DesiredItem {
    const ItemRow* row;
    Value value;
};
using DesiredItems = std::vector<DesiredItem>;

struct PlanOptions {
    bool force = false;  // also a baud rate that is not a standard one
    bool writing = true; // false for a check, which writes nothing
};
struct PlanProblem {
    const ItemRow* row;
    std::string message; // without the item's name
};
// Every rule a wanted write breaks: a read-only item, an item given twice, a
// baud rate outside the standard ones without force.
std::vector<PlanProblem> CheckPlan(const DesiredItems& items, const PlanOptions& options);
// The items in the order they are written.
DesiredItems InWriteOrder(DesiredItems items);

enum class Outcome { Unchanged, Changed, Failed };
const char* OutcomeName(Outcome outcome); // "unchanged", "changed", "failed"

struct ItemResult {
    const ItemRow* row;
    Outcome outcome;
    std::optional<Value> before; // what the printer held; none when it could not be read
    std::optional<Value> after;  // what it holds now (the wanted value in check mode); none when unknown
    bool written = false;        // a write was sent for it
    std::string message;         // why it failed
};

struct ApplyOptions {
    bool check = false;  // report what would change, write nothing
    bool compare = true; // read first and write only what differs (false: write every item)
    bool verify = true;  // read every written item back
    ProgressFn progress;
    SessionStep sessionStep; // the session's own steps (enter, writes, leave)
};

struct ApplyReport {
    bool check = false;
    std::vector<ItemResult> items; // one per wanted item, in the order written
    bool interrupted = false;
    std::string failure;                  // a failure of the session itself (entering or leaving the mode)
    std::optional<SessionResult> session; // when a session ran

    bool Changed() const; // some item changed (or would change, in check mode)
    bool Failed() const;  // some item failed, or the session did
};

// Reads the wanted items (unless !compare), and unless `check` writes those
// that differ inside one user-setting-mode session in write order; each
// written item is read back and compared (unless !verify). The mode is left
// on every path, a stop included; only a lost link can keep the printer from
// hearing it.
ApplyReport Apply(CPrinterLink& link, const DesiredItems& items, const ApplyOptions& options = {});

// {"check": b, "changed": b, "failed": b, "interrupted": b, "failure"?: s,
//  "items": [{"item", "status", "before", "after", "written", "message"?}]};
// secret values are "**" unless `reveal`.
nlohmann::json ReportJson(const ApplyReport& report, bool reveal);
// `check`'s document: {"changed": b, "items": [{"item", "before", "after"}]}
// with only the items that differ.
nlohmann::json DifferencesJson(const ApplyReport& report, bool reveal);

} // namespace prnif::core
