// The page's items, reads and settings-file operations, from the host core's
// catalogue and write path.
#include "web/page_settings.h"

#include "core/apply.h"
#include "core/apply_report.h"
#include "settings/export_document.h"

namespace prnif::web {
namespace {

using nlohmann::json;
using namespace prnif::core;

// The whole operation on the page's bar: the core counts items done of items
// planned, each read, write and read-back a step, and never goes back; 100 %
// comes only with the report.
ProgressFn Track(COperation& operation) {
    // Step keeps its default span of 0 to 100, so 3 items done of 12 put the bar at 25. The
    // function holds `operation` by reference and must not be called after the operation has
    // ended.
    return [&operation](const ProgressEvent& event) {
        operation.Step(std::string(event.phase) + " " + event.item, event.done, event.total);
    };
}

// `reveal` already decides here which items are asked for, through ExportItems.
PrinterReading ReadAll(COperation& operation, bool reveal) {
    ReadOptions options;
    options.progress = Track(operation);
    PrinterReading reading = ReadItems(operation.Link(), ExportItems(reveal), options);
    // Reached only when ReadItems returns; an exception leaves the bar where it was. The new label
    // gets this event published even if the bar already stood at 100.
    operation.Report(100, "done");
    return reading;
}

// Check and apply share this path and differ only in `check`, so both go through the same Apply
// call.
ApplyReport Run(COperation& operation, const settings::SettingsFile& file, bool check) {
    ApplyOptions options;
    options.check = check;
    options.progress = Track(operation);
    ApplyReport report = Apply(operation.Link(), file.items, options);
    operation.Report(100, "done");
    return report;
}

} // namespace

json PageItems() {
    json groups = json::array();
    // This list sets the page order. Items whose group is missing from it are left out of the
    // result, because the loop below collects items group by group.
    for (const ItemGroup group : {ItemGroup::Interface, ItemGroup::Serial, ItemGroup::Bluetooth, ItemGroup::Security}) {
        groups.push_back({{"id", GroupId(group)}, {"title", GroupTitle(group)}});
    }
    // Groups in page order; within each, the items as `prnif show` lists them.
    json items = json::array();
    for (const json& group : groups) {
        // The whole catalogue is scanned once per group, which keeps the catalogue's own order
        // inside each group.
        for (const ItemRow& row : Catalogue()) {
            if (GroupId(row.group) != group["id"].get<std::string>()) {
                continue;
            }
            json item = {{"name", row.name},
                         {"label", row.label},
                         {"description", row.meaning},
                         {"group", GroupId(row.group)},
                         {"section", SectionKey(row.section)},
                         {"key", row.fileKey},
                         {"meaning", row.meaning},
                         {"writable", !row.ReadOnly()},
                         {"kind", KindName(row.kind)},
                         {"low", row.low},
                         {"high", row.high},
                         {"rule", row.rule},
                         {"secret", row.secret},
                         {"cutsLink", row.cutsLink},
                         {"separated", row.separatedText},
                         {"lineSpeed", row.standardRates},
                         {"printerName", row.printerName}};
            // Present only for items that cut the link, so a reader of this JSON must test for the
            // key first.
            if (row.cutsLink) {
                item["afterChange"] = row.afterChange;
            }
            // Only items with standard rates carry `choices`; for the others the key is absent,
            // not empty.
            if (row.standardRates) {
                json rates = json::array();
                for (const int32_t rate : StandardBaudRates()) {
                    rates.push_back(rate);
                }
                item["choices"] = rates;
            }
            items.push_back(item);
        }
    }
    return {{"groups", groups}, {"items", items}};
}

// `reveal` is used twice: it selects the items to read, and it is passed on to the conversion to
// JSON.
json ReadForPage(COperation& operation, bool reveal) {
    json settings = ReadingJson(ReadAll(operation, reveal), reveal);
    settings["security"] = {{"revealed", reveal}};
    return settings;
}

// The ordered JSON type keeps keys in the order they were inserted, where plain `json` would sort
// them by name.
nlohmann::ordered_json ExportForPage(COperation& operation, bool reveal, const std::string& port) {
    const PrinterReading reading = ReadAll(operation, reveal);
    return settings::ExportDocument(reading, {std::string("prnif ") + PRNIF_VERSION, port, ""});
}

json CheckForPage(COperation& operation, const settings::SettingsFile& file, bool reveal) {
    return DifferencesJson(Run(operation, file, true), reveal);
}

// Same run as CheckForPage but with `check` false.
json ApplyForPage(COperation& operation, const settings::SettingsFile& file, bool reveal) {
    return ReportJson(Run(operation, file, false), reveal);
}

} // namespace prnif::web
