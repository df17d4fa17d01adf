// Reading a settings file: JSON, validated against the schema in
// docs/prnif-settings.schema.json (embedded at build time) and then value by
// value, with every problem named by its JSON path, before any traffic.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/apply.h"

namespace prnif::settings {

// One thing wrong with a file: where ("$.items['baud-rate']") and what.
struct Problem {
    std::string path;
    std::string message;
};

// What a valid file asks for.
struct SettingsFile {
    core::DesiredItems items; // in the order `apply` writes them
    nlohmann::json metadata;  // as given, or null; never applied
};

struct LoadResult {
    std::optional<SettingsFile> file; // set when there is no problem
    std::vector<Problem> problems;
};

LoadResult ParseSettingsJson(const nlohmann::json& document);
// A JSON syntax error is one problem at "$" with its line and column.
LoadResult ParseSettingsText(const std::string& text);
// Reads `path` ("-" reads standard input); a file that cannot be read is one problem.
LoadResult LoadSettingsFile(const std::string& path);

// The rules every write follows (core::CheckPlan) for a valid file's items,
// each problem at its item's JSON path: a baud rate that is not a standard
// one needs `force`, as with `prnif set`.
std::vector<Problem> CheckWrites(const SettingsFile& file, const core::PlanOptions& options);

// The schema the files are checked against: its frame, with one property per
// item of the host catalogue in its section, each saying what the tool takes.
const nlohmann::json& SettingsSchema();
// The same as the text of docs/prnif-settings.schema.json.
std::string SettingsSchemaText();

// "$", "$.items", "$.items['baud-rate']", "$.readOnly['interface-info'][1]".
std::string JsonPath(const std::vector<std::string>& keys);

// Problems as lines "PATH: MESSAGE", one per problem.
std::string DescribeProblems(const std::vector<Problem>& problems);
nlohmann::json ProblemsJson(const std::vector<Problem>& problems);

} // namespace prnif::settings
