// The write rules and the write order.
#include "core/write_plan.h"

#include <algorithm>
#include <set>

namespace prnif::core {

// Judges a wanted set of writes, tells when a value cannot be given to the printer, and puts the
// set in writing order. CheckPlan returns problems rather than throwing, so a caller has to look
// at the list before it writes. The three functions share no state, and none of them writes to the
// printer.
std::vector<PlanProblem> CheckPlan(const DesiredItems& items, const PlanOptions& options) {
    std::vector<PlanProblem> problems;
    std::set<const ItemRow*> seen;
    for (const DesiredItem& item : items) {
        const ItemRow& row = *item.row;
        // Each item gets at most one problem. A read-only item never enters `seen`, so giving it
        // twice reports it as read only both times.
        if (row.ReadOnly()) {
            problems.push_back({&row, "is read only"});
        } else if (!seen.insert(&row).second) {
            problems.push_back({&row, "is given twice"});
        } else if (options.writing && !options.force && row.standardRates &&
                   !IsStandardBaudRate(std::get<int64_t>(item.value))) {
            problems.push_back({&row,
                                std::to_string(std::get<int64_t>(item.value)) + " is not a standard rate (" +
                                    StandardBaudRatesText() +
                                    "); a printer set to it may be out of reach, so it is written only when forced",
                                true});
        }
    }
    return problems;
}

std::string CannotWrite(const ItemRow& row, const Value& value) {
    return IsEmptyValue(row, value) ? "cannot be written: empty (the printer cannot be given an empty value)" : "";
}

DesiredItems InWriteOrder(DesiredItems items) {
    // A stable sort keeps items of equal writeOrder in the order the caller gave them.
    std::stable_sort(items.begin(), items.end(),
                     [](const DesiredItem& a, const DesiredItem& b) { return a.row->writeOrder < b.row->writeOrder; });
    return items;
}

} // namespace prnif::core
