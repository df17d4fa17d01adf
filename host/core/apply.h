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
//   ReportJson(report, reveal)       // apply_report.h: per item unchanged | changed | failed, before, after
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/printer_link.h"
#include "core/read_items.h"
#include "core/setting_mode_session.h"
#include "core/write_plan.h"

namespace prnif::core {

enum class Outcome { Unchanged, Changed, Failed };
const char* OutcomeName(Outcome outcome); // "unchanged", "changed", "failed"

struct ItemResult {
    const ItemRow* row;
    Outcome outcome;
    std::optional<Value> before; // what the printer held; none when it could not be read
    std::optional<Value> after;  // what it holds now (the wanted value in check mode); none when unknown
    bool written = false;        // a write was sent for it
    std::string message;         // why it failed; for an unchanged item, why it cannot be written
    std::optional<Value> wanted; // for an item that cannot be written: the value asked for
    int32_t result = PRNIF_OK;   // the library's result code of the failure; PRNIF_OK for a stop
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
    std::string note;                     // what to know that is no failure: a stop that came after the last write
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

} // namespace prnif::core
