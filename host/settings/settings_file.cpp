// Settings-file validation: the schema through valijson, then the checks a
// schema cannot express (byte lengths, item B's escapes, masked secrets).
#include "settings/settings_file.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "common/os_support.h"

namespace prnif::settings {

extern const char* const kSettingsSchemaFrame; // settings_schema.cpp, from schema_frame.json

namespace {

bool Identifier(const std::string& key) {
    if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) {
        return false;
    }
    for (const char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

const valijson::Schema& CompiledSchema() {
    static const std::unique_ptr<valijson::Schema> schema = [] {
        auto compiled = std::make_unique<valijson::Schema>();
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        valijson::adapters::NlohmannJsonAdapter adapter(SettingsSchema());
        parser.populateSchema(adapter, *compiled);
        return compiled;
    }();
    return *schema;
}

// valijson's context is "<root>", "[items]", "[baud-rate]", "[0]": the
// document says whether a bracket is a key or an index.
std::string PathOf(const nlohmann::json& document, const std::vector<std::string>& context) {
    std::vector<std::string> keys;
    const nlohmann::json* node = &document;
    for (const std::string& part : context) {
        if (part.size() < 2 || part.front() != '[' || part.back() != ']') {
            continue;
        }
        std::string key = part.substr(1, part.size() - 2);
        if (node != nullptr && node->is_array()) {
            const size_t index = std::stoul(key);
            keys.push_back("[" + key + "]");
            node = index < node->size() ? &(*node)[index] : nullptr;
        } else {
            node = node != nullptr && node->is_object() && node->contains(key) ? &(*node)[key] : nullptr;
            keys.push_back(std::move(key));
        }
    }
    return JsonPath(keys);
}

// valijson reports each failing subschema and then every schema that
// contains it; the outer lines say nothing the inner ones do not.
bool Wrapper(const std::string& description) {
    return description.rfind("Failed to validate against", 0) == 0;
}

// valijson's words, shortened where they are long-winded about a simple fault.
std::string Plain(std::string description) {
    const std::string extra = "Object contains a property that could not be validated using 'properties' or "
                              "'additionalProperties' constraints: ";
    if (description.rfind(extra, 0) == 0) {
        description = "unknown key " + description.substr(extra.size());
    }
    while (!description.empty() && description.back() == '.') {
        description.pop_back();
    }
    return description;
}

class CProblemList {
public:
    void Add(const std::string& path, const std::string& message) {
        auto [at, added] = byPath.try_emplace(path, problems.size());
        if (added) {
            problems.push_back({path, message});
        } else if (problems[at->second].message.find(message) == std::string::npos) {
            problems[at->second].message += "; " + message;
        }
    }
    void Replace(const std::string& path, const std::string& message) {
        auto at = byPath.find(path);
        if (at == byPath.end()) {
            Add(path, message);
        } else {
            problems[at->second].message = message;
        }
    }
    bool Has(const std::string& path) const { return byPath.count(path) != 0; }
    std::vector<Problem> Take() { return std::move(problems); }

private:
    std::vector<Problem> problems;
    std::map<std::string, size_t> byPath;
};

} // namespace

namespace {

// What a file may give for `row`.
nlohmann::ordered_json ItemSchema(const core::ItemRow& row) {
    using Ordered = nlohmann::ordered_json;
    const std::string description = std::string(row.meaning) + ": " + row.rule + ".";
    switch (row.kind) {
    case core::ValueKind::Number:
        return {{"description", description + " A JSON number, or a string in decimal or 0x hex."},
                {"oneOf", Ordered::array({{{"type", "integer"}, {"minimum", row.low}, {"maximum", row.high}},
                                          {{"$ref", "#/$defs/numberText"}}})}};
    case core::ValueKind::Byte:
        return {{"description", description + (row.zeroIsNone ? " \"\" when the printer holds none." : "") +
                                    (row.secret ? " A masked value (null, \"**\") is refused." : "")},
                {"type", "string"},
                {"minLength", row.zeroIsNone ? 0 : 1},
                {"maxLength", 4}};
    case core::ValueKind::Text:
        return {
            {"description", description + (row.separatedText ? " In the string form ',' stands for the "
                                                               "printer's 0x1F separator, \\, for a comma and "
                                                               "\\\\ for a backslash."
                                                             : "")},
            {"oneOf", Ordered::array({{{"type", "string"}, {"maxLength", row.separatedText ? 2 * row.high : row.high}},
                                      {{"$ref", "#/$defs/hexBytes"}}})}};
    case core::ValueKind::Pair:
        return {{"description", description},
                {"type", "array"},
                {"minItems", 2},
                {"maxItems", 2},
                {"items", {{"type", "integer"}, {"minimum", 0}, {"maximum", row.high}}}};
    }
    return Ordered::object();
}

nlohmann::ordered_json OrderedSchema() {
    nlohmann::ordered_json schema = nlohmann::ordered_json::parse(kSettingsSchemaFrame);
    for (const core::ItemRow& row : core::Catalogue()) {
        schema["properties"][core::SectionKey(row.section)]["properties"][row.fileKey] = ItemSchema(row);
    }
    return schema;
}

} // namespace

const nlohmann::json& SettingsSchema() {
    static const nlohmann::json schema = nlohmann::json::parse(OrderedSchema().dump());
    return schema;
}

std::string SettingsSchemaText() {
    return OrderedSchema().dump(2, ' ', false) + "\n";
}

std::string JsonPath(const std::vector<std::string>& keys) {
    std::string path = "$";
    for (const std::string& key : keys) {
        if (!key.empty() && key.front() == '[') {
            path += key;
        } else if (Identifier(key)) {
            path += "." + key;
        } else {
            std::string quoted;
            for (const char c : key) {
                if (c == '\'' || c == '\\') {
                    quoted += '\\';
                }
                quoted += c;
            }
            path += "['" + quoted + "']";
        }
    }
    return path;
}

LoadResult ParseSettingsJson(const nlohmann::json& document) {
    CProblemList problems;

    // Masked secrets first: they get one clear message, not the schema's. (A
    // text item may well be "**"; a security item is one byte.)
    std::vector<std::string> masked;
    for (const core::ItemRow& item : core::Catalogue()) {
        const char* section = core::SectionKey(item.section);
        if (item.secret && !item.ReadOnly() && document.is_object() && document.contains(section) &&
            document[section].is_object() && document[section].contains(item.fileKey) &&
            core::IsMaskedValue(document[section][item.fileKey])) {
            const std::string path = JsonPath({section, item.fileKey});
            masked.push_back(path);
            problems.Add(path, "the value is masked (this file holds no secret: export with --include-secrets "
                               "to copy the security items, or leave the item out)");
        }
    }

    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter adapter(document);
    const bool schemaValid = validator.validate(CompiledSchema(), adapter, &results);
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
        const std::string path = PathOf(document, error.context);
        bool underMasked = false;
        for (const std::string& m : masked) {
            underMasked = underMasked || path.rfind(m, 0) == 0;
        }
        if (!underMasked && !Wrapper(error.description)) {
            problems.Add(path, Plain(error.description));
        }
    }

    // Each item's value on its own: the schema's account of a bad value is
    // replaced by the item's rule, which says what it must be.
    SettingsFile file;
    bool valuesValid = true;
    if (document.is_object()) {
        // In write order, as `apply` takes them; the read-only section is never applied.
        for (const core::ItemRow* row : core::WriteOrder()) {
            const core::ItemRow& item = *row;
            const char* section = core::SectionKey(item.section);
            if (!document.contains(section) || !document[section].is_object() ||
                !document[section].contains(item.fileKey)) {
                continue;
            }
            const std::string path = JsonPath({section, item.fileKey});
            if (std::find(masked.begin(), masked.end(), path) != masked.end()) {
                valuesValid = false;
                continue;
            }
            core::ParsedValue parsed = core::ValueFromJson(item, document[section][item.fileKey]);
            if (!parsed.value) {
                problems.Replace(path, parsed.error);
                valuesValid = false;
            } else {
                file.items.push_back({&item, *parsed.value});
            }
        }
        if (document.contains("metadata")) {
            file.metadata = document["metadata"];
        }
    }
    LoadResult result;
    result.problems = problems.Take();
    if (schemaValid && valuesValid && result.problems.empty()) {
        result.file = std::move(file);
    }
    return result;
}

namespace {

// Follows where a JSON reader is in the document, so that a value it cannot
// take (a number beyond what a double holds, such as 1e400) is named by its path.
class CPathFollower : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override {
        levels.push_back({false, 0, ""});
        return true;
    }
    bool key(string_t& name) override {
        levels.back().key = name;
        return true;
    }
    bool end_object() override {
        levels.pop_back();
        return Value();
    }
    bool start_array(std::size_t) override {
        levels.push_back({true, 0, ""});
        return true;
    }
    bool end_array() override {
        levels.pop_back();
        return Value();
    }
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception&) override {
        std::vector<std::string> keys;
        for (const Level& level : levels) {
            keys.push_back(level.array ? "[" + std::to_string(level.index) + "]" : level.key);
        }
        failedAt = JsonPath(keys);
        failedToken = token;
        return false;
    }

    std::string failedAt = "$";
    std::string failedToken;

private:
    struct Level {
        bool array;
        size_t index;
        std::string key;
    };
    bool Value() {
        if (!levels.empty() && levels.back().array) {
            ++levels.back().index;
        }
        return true;
    }
    std::vector<Level> levels;
};

} // namespace

LoadResult ParseSettingsText(const std::string& text) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        LoadResult result;
        std::string what = e.what();
        const size_t detail = what.find("syntax error");
        result.problems.push_back(
            {"$", "not valid JSON: " + (detail == std::string::npos ? what : what.substr(detail))});
        return result;
    } catch (const nlohmann::json::exception&) {
        // Well-formed, but a value the reader cannot hold: a number too large.
        CPathFollower follower;
        nlohmann::json::sax_parse(text, &follower);
        LoadResult result;
        result.problems.push_back({follower.failedAt, "the number " + follower.failedToken + " is too large"});
        return result;
    }
    return ParseSettingsJson(document);
}

LoadResult LoadSettingsFile(const std::string& path) {
    std::string text;
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(FilePath(path), std::ios::binary);
        if (!in) {
            LoadResult result;
            result.problems.push_back({"$", "cannot read " + path});
            return result;
        }
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    return ParseSettingsText(text);
}

std::vector<Problem> CheckWrites(const SettingsFile& file, const core::PlanOptions& options) {
    std::vector<Problem> problems;
    for (const core::PlanProblem& problem : core::CheckPlan(file.items, options)) {
        problems.push_back({JsonPath({core::SectionKey(problem.row->section), problem.row->fileKey}),
                            std::string(problem.row->name) + " " + problem.message});
    }
    return problems;
}

std::string DescribeProblems(const std::vector<Problem>& problems) {
    std::string text;
    for (const Problem& problem : problems) {
        text += problem.path + ": " + problem.message + "\n";
    }
    return text;
}

nlohmann::json ProblemsJson(const std::vector<Problem>& problems) {
    nlohmann::json list = nlohmann::json::array();
    for (const Problem& problem : problems) {
        list.push_back({{"path", problem.path}, {"message", problem.message}});
    }
    return list;
}

} // namespace prnif::settings
