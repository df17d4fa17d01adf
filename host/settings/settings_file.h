// Reading a settings file: JSON, validated against the schema in
// docs/prnif-settings.schema.json (embedded at build time) and then value by
// value, with every problem named by its JSON path, before any traffic.
#pragma once

#include <cstddef>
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
    bool forceable = false; // allowed when forced (core::PlanProblem::forceable)
};

// What the reader takes at most, far above any real file (an export is under
// 2 KB and three levels deep), so that no file can exhaust memory or the stack.
constexpr size_t kMaxFileBytes = 1024 * 1024; // larger files are refused unread
constexpr size_t kMaxDepth = 16;              // objects and arrays inside each other
constexpr size_t kMaxValues = 1000;           // JSON values in the whole file
// `metadata` is a flat object: at most this many keys, each of at most
// kMaxMetadataKey characters, holding a text of at most kMaxMetadataText
// characters, a number or true/false; `notRead` is an object of such texts.
constexpr size_t kMaxMetadataKeys = 64;
constexpr size_t kMaxMetadataKey = 64;
constexpr size_t kMaxMetadataText = 256;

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
// A JSON syntax error is one problem at "$" with its line and column; a text
// over kMaxFileBytes, nesting deeper than kMaxDepth, more than kMaxValues
// values, a number out of range and a key given twice are refused while
// parsing, with the path where they occur.
LoadResult ParseSettingsText(const std::string& text);
// Reads `path` ("-" reads standard input) and parses it; at most
// kMaxFileBytes + 1 bytes are read from any file, pipe or device. A file that
// cannot be read (with the system's reason), a directory and a larger file are
// one problem at "$".
LoadResult LoadSettingsFile(const std::string& path);

// The rules every write follows (core::CheckPlan) for a valid file's items,
// each problem at its item's JSON path: a baud rate that is not a standard
// one needs `force`, as with `prnif set`.
std::vector<Problem> CheckWrites(const SettingsFile& file, const core::PlanOptions& options);

// The path where a document nests deeper than kMaxDepth; none when it does not.
std::optional<std::string> NestedTooDeep(const nlohmann::json& document);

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
