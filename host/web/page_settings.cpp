// The page's items, reads and settings-file operations.
#include "web/page_settings.h"

#include <cstring>

#include "cli/items.h"
#include "settings/printer_settings.h"

namespace prnif::web {
namespace {

using nlohmann::json;
using namespace prnif::settings;

const char* GroupOf(const std::string& name) {
    if (name == "interface-selection" || name == "usb-class" || name == "interface-info") {
        return "interface";
    }
    if (name == "baud-rate" || name.rfind("serial-item-", 0) == 0) {
        return "serial";
    }
    return name.rfind("bt-security-", 0) == 0 ? "security" : "bluetooth";
}

const char* KindName(ItemKind kind) {
    switch (kind) {
    case ItemKind::Number:
        return "number";
    case ItemKind::Byte:
        return "byte";
    case ItemKind::Text:
        return "text";
    }
    return "text";
}

std::string Meaning(const std::string& name) {
    if (name == "bt-item-b") {
        // The settings file's form of item B, which the page shows and sends.
        return "Bluetooth item B (',' stands for the printer's 0x1F separator, \\, for a comma)";
    }
    if (const cli::ItemInfo* item = cli::FindItem(name)) {
        return item->meaning;
    }
    const std::string code = name.substr(std::strlen("bt-security-"));
    return "Bluetooth security item " + std::string(1, static_cast<char>(std::toupper(code[0])));
}

// Where the page's percentage stands at each phase of an apply: reading
// first, then the writes, then reading each written item back.
void Track(COperation& operation, const ProgressEvent& event, bool apply) {
    int from = 0;
    int to = 100;
    if (apply) {
        const std::string phase = event.phase;
        from = phase == "read" ? 0 : phase == "write" ? 30 : 80;
        to = phase == "read" ? 30 : phase == "write" ? 80 : 100;
    }
    operation.Step(std::string(event.phase) + " " + event.item, event.index, event.total, from, to);
}

json Failures(const PrinterReading& reading) {
    json failed = json::object();
    for (const auto& [name, failure] : reading.failures) {
        failed[name] = {{"result", failure.result == 0 ? json(nullptr) : json(failure.result)},
                        {"message", failure.message}};
    }
    return failed;
}

PrinterReading ReadAll(COperation& operation, bool reveal) {
    ReadOptions options;
    options.readOnlyItems = true;
    options.secrets = reveal;
    options.progress = [&operation](const ProgressEvent& event) { Track(operation, event, false); };
    options.stop = [&operation] { return operation.Stopping(); };
    PrinterReading reading = ReadPrinter(operation.Handle(), ExportItems(reveal), options);
    operation.Report(100, "done");
    return reading;
}

ApplyReport Run(COperation& operation, const SettingsFile& file, bool check) {
    ApplyOptions options;
    options.check = check;
    options.progress = [&operation, check](const ProgressEvent& event) { Track(operation, event, !check); };
    options.stop = [&operation] { return operation.Stopping(); };
    ApplyReport report = ApplySettings(operation.Handle(), file, options);
    operation.Report(100, "done");
    return report;
}

} // namespace

json PageItems() {
    json groups = json::array({
        {{"id", "interface"}, {"title", "Interface and USB"}},
        {{"id", "serial"}, {"title", "Serial line"}},
        {{"id", "bluetooth"}, {"title", "Bluetooth"}},
        {{"id", "security"}, {"title", "Bluetooth security"}},
    });
    json items = json::array();
    const auto add = [&items](const std::string& name, const char* section, const std::string& key, bool writable,
                              const char* kind, int64_t low, int64_t high, const std::string& rule) {
        const bool secret = std::strcmp(GroupOf(name), "security") == 0;
        items.push_back({{"name", name},
                         {"group", GroupOf(name)},
                         {"section", section},
                         {"key", key},
                         {"meaning", Meaning(name)},
                         {"writable", writable},
                         {"kind", kind},
                         {"low", low},
                         {"high", high},
                         {"rule", rule},
                         {"secret", secret}});
    };
    // In the order a technician reads them: each group's items as `prnif show` lists them.
    for (const cli::ItemInfo& info : cli::InterfaceItems()) {
        const SettingsItem* item = FindSettingsItem(ItemSection::Items, info.name);
        if (item != nullptr) {
            add(info.name, "items", item->name, true, KindName(item->kind), item->low, item->high, item->rule);
        } else if (std::strcmp(info.name, "interface-info") == 0) {
            add(info.name, "readOnly", info.name, false, "pair", 0, 65535, "two values, read only");
        } else {
            add(info.name, "readOnly", info.name, false, "text", 0, 80, "read only");
        }
    }
    add("bt-security-q", "readOnly", "bt-security-q", false, "text", 0, 16, "read only");
    for (const SettingsItem& item : SettingsItems()) {
        if (item.section == ItemSection::BluetoothSecurity) {
            add(ReportName(item), "bluetoothSecurity", item.name, true, KindName(item.kind), item.low, item.high,
                item.rule);
        }
    }
    // Groups in page order: the interface items first, the security items last.
    json ordered = json::array();
    for (const json& group : groups) {
        for (const json& item : items) {
            if (item["group"] == group["id"]) {
                ordered.push_back(item);
            }
        }
    }
    return {{"groups", groups}, {"items", ordered}};
}

json ReadForPage(COperation& operation, bool reveal) {
    const PrinterReading reading = ReadAll(operation, reveal);
    json items = json::object();
    for (const ReadItemValue& entry : reading.values) {
        items[ReportName(*entry.item)] = ValueToJson(*entry.item, entry.value);
    }
    for (const auto& [name, value] : reading.readOnly.items()) {
        items[name] = value;
    }
    return {{"items", items}, {"failed", Failures(reading)}, {"security", {{"revealed", reveal}}}};
}

nlohmann::ordered_json ExportForPage(COperation& operation, bool reveal, const std::string& port) {
    const PrinterReading reading = ReadAll(operation, reveal);
    return ExportDocument(reading, {std::string("prnif ") + PRNIF_VERSION, port, ""});
}

json CheckForPage(COperation& operation, const SettingsFile& file, bool reveal) {
    return DifferencesJson(Run(operation, file, true), reveal);
}

json ApplyForPage(COperation& operation, const SettingsFile& file, bool reveal) {
    return ReportJson(Run(operation, file, false), reveal);
}

} // namespace prnif::web
