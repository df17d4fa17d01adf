// Reading many items, one exchange each, with the rules that end a walk
// early, and the progress of a long operation; what `prnif show`, `export`,
// the page's refresh and the write path's reads share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/item_catalogue.h"
#include "core/item_io.h"
#include "core/item_values.h"
#include "core/printer_link.h"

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

// A reading as the page and the Python package give it:
// {"items": {name: value}, "outOfRange": {name: {"value", "message"}},
//  "failed": {name: {"result", "message"}}}. A number outside its item's
// range is no setting: it is reported under "outOfRange" with why, never as a
// value. Secret values are "**" unless `reveal`.
nlohmann::json ReadingJson(const PrinterReading& reading, bool reveal);

// What an export holds: every item of the interface record and, with
// `secrets`, the security items.
std::vector<const ItemRow*> ExportItems(bool secrets);

// Counts the steps of one operation for its progress, never going back.
class CProgress {
public:
    CProgress(const ProgressFn& fn, int total);
    void Begin(const char* phase, const std::string& item);
    void End() { ++done; }
    // Fewer steps than planned remain (nothing to write after the reads, say).
    void Replan(int remaining);

private:
    const ProgressFn& fn;
    int total;
    int done = 0;
};

// Reads items one by one into a reading, with the rules that end a walk
// early: a lost connection, or a printer that has answered nothing at all,
// marks the rest as not read; so does a stop, when `stoppable`.
class CItemWalk {
public:
    CItemWalk(CPrinterLink& link, PrinterReading& reading, int infoVariant, bool stoppable);
    // Reads `row`; false when it could not be read (the failure is recorded).
    bool Read(const ItemRow& row, Value& out);

private:
    void Note(int32_t result);
    void Fail(const std::string& name, int32_t result, const std::string& message);

    CPrinterLink& link;
    PrinterReading& reading;
    CItemReader reader;
    bool stoppable;
    bool answered = false;
    bool halted = false;
    std::string haltReason;
};

} // namespace prnif::core
