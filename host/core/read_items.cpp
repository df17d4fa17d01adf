// Reading many items and counting an operation's steps.
#include "core/read_items.h"

#include <algorithm>

#include "core/core_errors.h"

namespace prnif::core {

// The total is at least 1, so that with an empty list the step reported is 0 and not -1. The
// function is held by reference and must outlive this object.
CProgress::CProgress(const ProgressFn& f, int t) : fn(f), total(std::max(t, 1)) {}

void CProgress::Begin(const char* phase, const std::string& item) {
    if (fn) {
        // The step reported stays below the total: with 3 planned, the begins report 0, 1 and 2,
        // and a fourth would report 2 again.
        fn({phase, item, std::min(done, total - 1), total});
    }
}

void CProgress::Replan(int remaining) {
    // Finished steps stay counted: after 4 of 10, with 2 remaining, the total becomes 6.
    total = std::max(done + remaining, 1);
}

CItemWalk::CItemWalk(CPrinterLink& l, PrinterReading& r, int infoVariant, bool s)
    : link(l), reading(r), reader(l, infoVariant), stoppable(s) {}

bool CItemWalk::Read(const ItemRow& row, Value& out) {
    if (halted || (stoppable && link.StopRequested())) {
        // Result 0 marks an item that was not attempted. The reason for a halt goes before a stop,
        // so a walk already ended keeps giving its first cause.
        Fail(row.name, 0, halted ? haltReason : "not read: interrupted");
        return false;
    }
    std::string detail;
    const int32_t result = reader.Read(row, out, &detail);
    // A stop that cut this exchange short is not the printer's failure.
    link.Guard().TakeCut();
    Note(result);
    if (result != PRNIF_OK) {
        std::string message = "not read: " + DescribeResult(result);
        if (!detail.empty()) {
            message += " (" + detail + ")";
        }
        // Only the message changes: the library's code stays in the record, since the exchange was
        // attempted.
        if (stoppable && link.StopRequested()) {
            message = "not read: interrupted";
        }
        Fail(row.name, result, message);
        return false;
    }
    return true;
}

// A lost connection ends the walk; so does a printer that has answered
// nothing at all, rather than costing every item its full reply time.
void CItemWalk::Note(int32_t result) {
    // One success counts for the rest of the walk: no reply to the first item halts it, but after
    // a success it costs only the item concerned.
    answered = answered || result == PRNIF_OK;
    if (result == PRNIF_ERR_CONNECTION) {
        halted = true;
        reading.connectionLost = true;
        haltReason = "not read: the connection was lost";
    } else if (result == PRNIF_ERR_NO_REPLY && !answered) {
        halted = true;
        haltReason = "not read: the printer does not answer";
    }
}

void CItemWalk::Fail(const std::string& name, int32_t result, const std::string& message) {
    reading.failures.push_back({name, {result, message}});
}

const Value* PrinterReading::Find(const ItemRow& row) const {
    // Rows are matched by address, so a copy of a row finds nothing. The pointer returned leads
    // into the vector and holds only while its entries stay in place.
    for (const ReadItemValue& entry : values) {
        if (entry.row == &row) {
            return &entry.value;
        }
    }
    return nullptr;
}

PrinterReading ReadItems(CPrinterLink& link, const std::vector<const ItemRow*>& rows, const ReadOptions& options) {
    PrinterReading reading;
    CItemWalk reader(link, reading, options.infoVariant, true);
    CProgress progress(options.progress, static_cast<int>(rows.size()));
    for (const ItemRow* row : rows) {
        progress.Begin("read", row->name);
        Value value;
        if (reader.Read(*row, value)) {
            reading.values.push_back({row, std::move(value)});
        }
        // Failed items count as finished steps too.
        progress.End();
    }
    return reading;
}

nlohmann::json ReadingJson(const PrinterReading& reading, bool reveal) {
    // Each part starts as an object, so that an empty one is written as {} and not as null.
    nlohmann::json items = nlohmann::json::object();
    nlohmann::json outOfRange = nlohmann::json::object();
    nlohmann::json failed = nlohmann::json::object();
    for (const ReadItemValue& entry : reading.values) {
        if (const std::string why = OutOfRange(*entry.row, entry.value); !why.empty()) {
            outOfRange[entry.row->name] = {{"value", ValueToJson(*entry.row, entry.value)}, {"message", why}};
        } else {
            items[entry.row->name] = ShownValue(*entry.row, entry.value, reveal);
        }
    }
    for (const auto& [name, failure] : reading.failures) {
        failed[name] = {{"result", failure.result == 0 ? nlohmann::json(nullptr) : nlohmann::json(failure.result)},
                        {"message", failure.message}};
    }
    return {{"items", items}, {"outOfRange", outOfRange}, {"failed", failed}};
}

std::vector<const ItemRow*> ExportItems(bool secrets) {
    std::vector<const ItemRow*> rows;
    for (const ItemRow& row : Catalogue()) {
        if (secrets || !row.secret) {
            // The address of the catalogue's own row is kept, not a copy, as PrinterReading::Find
            // compares addresses.
            rows.push_back(&row);
        }
    }
    return rows;
}

} // namespace prnif::core
