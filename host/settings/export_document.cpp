// Building the export's document.
#include "settings/export_document.h"

#include <ctime>

#include "common/os_support.h"

namespace prnif::settings {
namespace {

std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    const std::tm parts = UtcTime(now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

nlohmann::ordered_json ExportDocument(const core::PrinterReading& reading, const ExportInfo& info) {
    using Ordered = nlohmann::ordered_json;
    const auto ordered = [](const nlohmann::json& value) { return Ordered::parse(value.dump()); };
    Ordered metadata = {{"tool", info.tool}, {"created", info.created.empty() ? NowUtc() : info.created}};
    if (!info.port.empty()) {
        metadata["port"] = info.port;
    }
    // A value outside its item's range is no setting to copy to another
    // printer: it stays out of the items and is named with the items not read.
    Ordered notRead = Ordered::object();
    for (const auto& [name, failure] : reading.failures) {
        notRead[name] = failure.message;
    }
    for (const core::ReadItemValue& entry : reading.values) {
        if (const std::string outside = core::OutOfRange(*entry.row, entry.value); !outside.empty()) {
            notRead[entry.row->name] = "not exported: " + outside;
        }
    }
    if (!notRead.empty()) {
        metadata["notRead"] = notRead;
    }
    Ordered document = {{"format", "prnif-settings"}, {"version", 1}, {"metadata", metadata}};
    // Each section in write order, as `apply` takes it.
    Ordered sections[3] = {Ordered::object(), Ordered::object(), Ordered::object()};
    const auto sectionIndex = [](core::FileSection section) { return static_cast<size_t>(section); };
    for (const core::ItemRow* row : core::WriteOrder()) {
        if (const core::Value* value = reading.Find(*row); value != nullptr && core::OutOfRange(*row, *value).empty()) {
            sections[sectionIndex(row->section)][row->fileKey] = ordered(core::ValueToJson(*row, *value));
        }
    }
    // The read-only items in the order of their keys.
    nlohmann::json readOnly = nlohmann::json::object();
    for (const core::ReadItemValue& entry : reading.values) {
        if (entry.row->ReadOnly() && core::OutOfRange(*entry.row, entry.value).empty()) {
            readOnly[entry.row->fileKey] = core::ValueToJson(*entry.row, entry.value);
        }
    }
    sections[sectionIndex(core::FileSection::ReadOnly)] = ordered(readOnly);
    document["items"] = sections[sectionIndex(core::FileSection::Items)];
    for (const core::FileSection section : {core::FileSection::BluetoothSecurity, core::FileSection::ReadOnly}) {
        if (!sections[sectionIndex(section)].empty()) {
            document[core::SectionKey(section)] = sections[sectionIndex(section)];
        }
    }
    return document;
}

} // namespace prnif::settings
