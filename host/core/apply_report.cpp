// The reports of the write path as JSON.
#include "core/apply_report.h"

namespace prnif::core {

// The keys "message", "failure" and "note" are left out when their text is empty, so a reader must
// not expect them. "changed" and "failed" are worked out from the items on each call.
nlohmann::json ReportJson(const ApplyReport& report, bool reveal) {
    nlohmann::json items = nlohmann::json::array();
    for (const ItemResult& result : report.items) {
        nlohmann::json entry = {{"item", result.row->name},
                                {"status", OutcomeName(result.outcome)},
                                {"before", ShownValue(*result.row, result.before, reveal)},
                                {"after", ShownValue(*result.row, result.after, reveal)},
                                {"written", result.written}};
        if (!result.message.empty()) {
            entry["message"] = result.message;
        }
        items.push_back(entry);
    }
    nlohmann::json out = {{"check", report.check},
                          {"changed", report.Changed()},
                          {"failed", report.Failed()},
                          {"interrupted", report.interrupted},
                          {"items", items}};
    if (!report.failure.empty()) {
        out["failure"] = report.failure;
    }
    if (!report.note.empty()) {
        out["note"] = report.note;
    }
    return out;
}

// Sorts the items three ways: those that cannot be written, those that differ or failed, and plain
// unchanged ones, which are dropped.
nlohmann::json DifferencesJson(const ApplyReport& report, bool reveal) {
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json cannot = nlohmann::json::array();
    for (const ItemResult& result : report.items) {
        // An Unchanged item has `wanted` set just when it could not be written. Its `after` was
        // overwritten with the printer's own value, so "after" is shown from `wanted` here;
        // otherwise both sides would look the same.
        if (result.outcome == Outcome::Unchanged && result.wanted) {
            cannot.push_back({{"item", result.row->name},
                              {"before", ShownValue(*result.row, result.before, reveal)},
                              {"after", ShownValue(*result.row, result.wanted, reveal)},
                              {"message", result.message}});
        } else if (result.outcome != Outcome::Unchanged) {
            // Failed items land here too, so this list can have entries while "changed" is false.
            nlohmann::json entry = {{"item", result.row->name},
                                    {"before", ShownValue(*result.row, result.before, reveal)},
                                    {"after", ShownValue(*result.row, result.after, reveal)}};
            if (!result.message.empty()) {
                entry["message"] = result.message;
            }
            items.push_back(entry);
        }
    }
    nlohmann::json out = {{"changed", report.Changed()}, {"items", items}};
    if (!cannot.empty()) {
        out["cannotBeWritten"] = cannot;
    }
    return out;
}

} // namespace prnif::core
