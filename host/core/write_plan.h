// The rules every write follows, whatever surface asked for it, and the
// order items are written in.
#pragma once

#include <string>
#include <vector>

#include "core/item_catalogue.h"
#include "core/item_values.h"

namespace prnif::core {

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
    std::string message;    // without the item's name
    bool forceable = false; // the write is allowed when forced (a surface names its own way to force it)
};
// Every rule a wanted write breaks: a read-only item, an item given twice, a
// baud rate outside the standard ones without force.
std::vector<PlanProblem> CheckPlan(const DesiredItems& items, const PlanOptions& options);
// Why `value` can never be written to `row`'s item, or empty when it can: an
// empty value (an export of a printer that holds nothing there writes one)
// cannot be given to the printer. Such an item is no difference and no
// change: the printer keeps what it holds.
std::string CannotWrite(const ItemRow& row, const Value& value);
// The items in the order they are written.
DesiredItems InWriteOrder(DesiredItems items);

} // namespace prnif::core
