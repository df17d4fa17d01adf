// The settings file `prnif export` writes from a printer's reading: the
// writable items under "items" and "bluetoothSecurity", the read-only ones
// under "readOnly", what could not be read under metadata.notRead.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/apply.h"

namespace prnif::settings {

struct ExportInfo {
    std::string tool;    // "prnif 1.0.0"
    std::string port;    // where the settings came from
    std::string created; // UTC, ISO 8601; empty: now
};

nlohmann::ordered_json ExportDocument(const core::PrinterReading& reading, const ExportInfo& info);

} // namespace prnif::settings
