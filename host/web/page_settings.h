// The settings page's view of a printer, through the host core and the
// settings-file module (host/settings): the items as the page groups and describes them,
// the refresh read, and Download, Upload (check) and Apply of settings files.
// Values always take the settings file's forms, so what the page shows is what
// it sends back.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "settings/settings_file.h"
#include "web/printer_slot.h"

namespace prnif::web {

// {"groups": [{"id", "title"}], "items": [{"name", "label", "description", "group",
// "section", "key", "meaning", "writable", "kind", "low", "high", "rule", "secret",
// "cutsLink", "choices"?}]}, every field from the host catalogue.
nlohmann::json PageItems();

// {"items": {name: value}, "failed": {name: {"result", "message"}},
//  "security": {"revealed": bool}}; the security values (R to X, and Q) are
// read and sent only when `reveal`.
nlohmann::json ReadForPage(COperation& operation, bool reveal);

// The printer's settings file, as `prnif export` writes it (the security items
// only when `reveal`).
nlohmann::ordered_json ExportForPage(COperation& operation, bool reveal, const std::string& port);

// What applying `file` would change: {"changed", "items": [{"item", "before", "after"}]}.
nlohmann::json CheckForPage(COperation& operation, const settings::SettingsFile& file, bool reveal);

// Writes what differs in one user-setting-mode session; per item
// {"item", "status": unchanged|changed|failed, "before", "after", "written", "message"?}.
nlohmann::json ApplyForPage(COperation& operation, const settings::SettingsFile& file, bool reveal);

} // namespace prnif::web
