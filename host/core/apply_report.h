// The JSON of a write path's report, as `prnif apply --json`, `check --json`,
// the page and the Ansible module show it.
#pragma once

#include <nlohmann/json.hpp>

#include "core/apply.h"

namespace prnif::core {

// {"check": b, "changed": b, "failed": b, "interrupted": b, "failure"?: s, "note"?: s,
//  "items": [{"item", "status", "before", "after", "written", "message"?}]};
// secret values are "**" unless `reveal`.
nlohmann::json ReportJson(const ApplyReport& report, bool reveal);
// `check`'s document: {"changed": b, "items": [{"item", "before", "after"}]}
// with only the items that differ, and "cannotBeWritten" (the same entries
// with "message") for the items the file gives a value that cannot be
// written, when there are any: no difference.
nlohmann::json DifferencesJson(const ApplyReport& report, bool reveal);

} // namespace prnif::core
