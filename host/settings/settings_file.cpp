// Settings-file validation: the schema's structure through valijson, then
// each item's value by its own reader (which the schema's patterns restate),
// masked secrets and the flat metadata object, each with a plain message.
// Reading the text is settings_reader.cpp's.
#include "settings/settings_file.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
// GCC 12 at -O3 sees an overlapping copy in valijson's JSON-pointer unescaping
// that cannot happen (a false -Wrestrict, depending on what else this file
// inlines); at -O2 with the sanitizers it takes a std::function inside the
// <regex> automaton, which valijson's pattern checks instantiate here, for
// uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#pragma GCC diagnostic pop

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

// The schema as valijson checks it: the structure alone. Each `pattern` and
// each "integer" restates the rule of an item's value, which the item's reader
// (core::ValueFromJson) checks exactly and names in its own words: valijson
// would run the patterns with std::regex over bytes where the schema means
// characters, and takes no 38400.0 for an integer though JSON does.
nlohmann::json Structure(nlohmann::json schema) {
    if (schema.is_object()) {
        schema.erase("pattern");
        if (schema.contains("type") && schema["type"] == "integer") {
            schema["type"] = "number";
        }
        for (auto& [key, value] : schema.items()) {
            value = Structure(std::move(value));
        }
    } else if (schema.is_array()) {
        for (nlohmann::json& value : schema) {
            value = Structure(std::move(value));
        }
    }
    return schema;
}

// The schema declares draft 7, the newest valijson parses.
const valijson::Schema& CompiledSchema() {
    static const std::unique_ptr<valijson::Schema> schema = [] {
        auto compiled = std::make_unique<valijson::Schema>();
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        const nlohmann::json structure = Structure(SettingsSchema());
        valijson::adapters::NlohmannJsonAdapter adapter(structure);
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

// "$.items['baud-rate']" lies under "$.items" but "$.itemsX" does not.
bool Under(const std::string& path, const std::string& root) {
    return path.rfind(root, 0) == 0 &&
           (path.size() == root.size() || path[root.size()] == '.' || path[root.size()] == '[');
}

size_t Characters(const std::string& utf8) {
    size_t count = 0;
    for (const char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// `metadata`: a flat object of short texts, numbers and true/false, and
// `notRead` an object of short texts (what an export writes). Adds each
// problem and returns the paths it covers, under which the schema's own
// account is left out.
std::vector<std::string> CheckMetadata(const nlohmann::json& document, std::vector<Problem>& found) {
    std::vector<std::string> covered;
    if (!document.is_object() || !document.contains("metadata")) {
        return covered;
    }
    const auto refuse = [&](const std::string& path, const std::string& message) {
        found.push_back({path, message});
        covered.push_back(path);
    };
    const std::string text = "a text of at most " + std::to_string(kMaxMetadataText) + " characters";
    const nlohmann::json& metadata = document["metadata"];
    if (!metadata.is_object()) {
        refuse("$.metadata", "must be an object of texts, numbers and true/false (type)");
        return covered;
    }
    const auto checkKeys = [&](const nlohmann::json& object, const std::vector<std::string>& at) {
        if (object.size() > kMaxMetadataKeys) {
            refuse(JsonPath(at), "holds " + std::to_string(object.size()) + " keys; at most " +
                                     std::to_string(kMaxMetadataKeys) + " are allowed");
        }
        for (const auto& [key, value] : object.items()) {
            std::vector<std::string> keys = at;
            keys.push_back(key);
            if (Characters(key) > kMaxMetadataKey) {
                refuse(JsonPath(keys), "the key is longer than " + std::to_string(kMaxMetadataKey) + " characters");
            }
        }
    };
    checkKeys(metadata, {"metadata"});
    for (const auto& [key, value] : metadata.items()) {
        const std::string path = JsonPath({"metadata", key});
        if (key == "notRead" && value.is_object()) {
            checkKeys(value, {"metadata", key});
            for (const auto& [item, why] : value.items()) {
                if (!why.is_string() || Characters(why.get_ref<const std::string&>()) > kMaxMetadataText) {
                    refuse(JsonPath({"metadata", key, item}), "must be " + text + " (why the item was not read)");
                }
            }
        } else if (key == "notRead") {
            refuse(path, "must be an object of the items not read, each with " + text);
        } else if (value.is_string() ? Characters(value.get_ref<const std::string&>()) > kMaxMetadataText
                                     : !(value.is_number() || value.is_boolean())) {
            refuse(path, "must be " + text + ", a number or true/false");
        }
    }
    return covered;
}

} // namespace

namespace {

// The end of a pattern: `$` alone would also let a text end in a newline
// in validators whose `$` matches before a final one.
constexpr const char* kEnd = "$(?!\\n)";

// The digit class for digits `from` to `to` in base 10 or 16 (both cases).
std::string DigitClass(int from, int to, int base) {
    const auto digit = [](int value, char ten) {
        return static_cast<char>(value < 10 ? '0' + value : ten + value - 10);
    };
    if (from == to && from < 10) {
        return std::string(1, digit(from, 'a'));
    }
    std::string set;
    const auto range = [&](int low, int high, char ten) {
        if (low > high) {
            return;
        }
        set += digit(low, ten);
        if (high > low) {
            set += (high > low + 1 ? "-" : "") + std::string(1, digit(high, ten));
        }
    };
    range(from, std::min(to, 9), 'a');
    if (base == 16) {
        range(std::max(from, 10), to, 'A');
        range(std::max(from, 10), to, 'a');
    }
    return "[" + set + "]";
}

// Alternatives matching the numbers from `low` to `high` whose digits (in
// `base`, as many as `low` and `high` have) lie between theirs.
void SameLengthRange(const std::vector<int>& low, const std::vector<int>& high, size_t at, int base,
                     const std::string& prefix, std::vector<std::string>& out) {
    const auto any = [&](size_t count) {
        return count == 0 ? std::string()
                          : DigitClass(0, base - 1, base) + (count > 1 ? "{" + std::to_string(count) + "}" : "");
    };
    const size_t rest = low.size() - at - 1;
    if (rest == 0) {
        out.push_back(prefix + DigitClass(low[at], high[at], base));
        return;
    }
    if (low[at] == high[at]) {
        SameLengthRange(low, high, at + 1, base, prefix + DigitClass(low[at], low[at], base), out);
        return;
    }
    const bool lowFull = std::all_of(low.begin() + static_cast<long>(at) + 1, low.end(), [](int d) { return d == 0; });
    const bool highFull =
        std::all_of(high.begin() + static_cast<long>(at) + 1, high.end(), [&](int d) { return d == base - 1; });
    int first = low[at];
    int last = high[at];
    if (!lowFull) {
        std::vector<int> top = low;
        std::fill(top.begin() + static_cast<long>(at) + 1, top.end(), base - 1);
        SameLengthRange(low, top, at + 1, base, prefix + DigitClass(low[at], low[at], base), out);
        ++first;
    }
    if (!highFull) {
        --last;
    }
    if (first <= last) {
        out.push_back(prefix + DigitClass(first, last, base) + any(rest));
    }
    if (!highFull) {
        std::vector<int> bottom = high;
        std::fill(bottom.begin() + static_cast<long>(at) + 1, bottom.end(), 0);
        SameLengthRange(bottom, high, at + 1, base, prefix + DigitClass(high[at], high[at], base), out);
    }
}

std::vector<int> Digits(uint64_t value, int base) {
    std::vector<int> digits;
    do {
        digits.insert(digits.begin(), static_cast<int>(value % static_cast<uint64_t>(base)));
        value /= static_cast<uint64_t>(base);
    } while (value != 0);
    return digits;
}

// The numbers from `low` to `high` written in `base` without leading zeros.
std::string RangePattern(uint64_t low, uint64_t high, int base) {
    std::vector<std::string> alternatives;
    for (size_t length = Digits(low, base).size(); length <= Digits(high, base).size(); ++length) {
        uint64_t smallest = 1;
        for (size_t i = 1; i < length; ++i) {
            smallest *= static_cast<uint64_t>(base);
        }
        const uint64_t from = std::max(low, length == 1 ? 0 : smallest);
        const uint64_t to = std::min(high, smallest * static_cast<uint64_t>(base) - 1);
        SameLengthRange(Digits(from, base), Digits(to, base), 0, base, "", alternatives);
    }
    std::string pattern;
    for (const std::string& alternative : alternatives) {
        pattern += (pattern.empty() ? "" : "|") + alternative;
    }
    return "(?:" + pattern + ")";
}

// A number item's string form, as the tool reads it: decimal digits or 0x and
// hex digits (leading zeros allowed), of a value in the item's range.
std::string NumberTextPattern(const core::ItemRow& row) {
    const auto low = static_cast<uint64_t>(row.low);
    const auto high = static_cast<uint64_t>(row.high);
    return "^(?:0*" + RangePattern(low, high, 10) + "|0[xX]0*" + RangePattern(low, high, 16) + ")" + kEnd;
}

// A one-byte item: one character of one byte, or 0xNN; "" for none.
std::string BytePattern(const core::ItemRow& row) {
    return std::string("^(?:[\\x00-\\x7F]|0[xX][0-9A-Fa-f]{2})") + (row.zeroIsNone ? "?" : "") + kEnd;
}

// A text's string form is measured in the bytes of its UTF-8 (and, in a
// separated text, of what its escapes stand for), which a schema's lengths do
// not count: each pattern allows one-byte characters and characters of one
// heavier width, counted at `weight` bytes each, as one alternative per number
// of heavier characters. Together they are exact for texts whose non-ASCII
// characters are all of two bytes, all of three, or all of four; a text that
// mixes widths is counted at the widest.
std::vector<std::string> TextPatterns(const core::ItemRow& row) {
    // One byte: no NUL; in a separated text no lone backslash.
    const std::string one = row.separatedText ? "[\\x01-\\x5B\\x5D-\\x7F]|\\\\[,\\\\]" : "[\\x01-\\x7F]";
    const std::string two = "[\\x80-\\u07FF]";
    const std::string twoOrThree = "[\\x80-\\uD7FF\\uE000-\\uFFFF]";
    // Above the Basic Multilingual Plane: one code point, or a surrogate pair
    // where the engine sees UTF-16.
    const std::string any = "[\\x80-\\uD7FF\\uE000-\\uFFFF]|[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]|[^\\x00-\\uFFFF]";
    const struct {
        std::string heavy;
        int64_t weight;
    } widths[] = {{two, 2}, {twoOrThree, 3}, {any, 4}};
    std::vector<std::string> patterns;
    for (const auto& width : widths) {
        const std::string light = "(?:" + one + ")";
        const std::string heavy = "(?:" + width.heavy + ")";
        std::string pattern;
        for (int64_t count = 0; count * width.weight <= row.high; ++count) {
            // At most `count` heavy characters, and as many characters in all
            // as the bytes left allow.
            // Appended piece by piece: GCC 12 at -O3 warns falsely (restrict)
            // on a chain of string sums here.
            for (const std::string& piece :
                 {std::string(pattern.empty() ? "" : "|"), std::string("(?="), light, std::string("*(?:"), heavy, light,
                  std::string("*){0,"), std::to_string(count), std::string("}"), std::string(kEnd), std::string(")(?:"),
                  one, std::string("|"), width.heavy, std::string("){0,"),
                  std::to_string(row.high - (width.weight - 1) * count), std::string("}")}) {
                pattern.append(piece);
            }
        }
        patterns.push_back("^(?:" + pattern + ")" + kEnd);
    }
    return patterns;
}

// A text's hex form: pairs of hex digits, spaces anywhere, no 00 byte, at
// most the item's bytes.
std::string HexPattern(const core::ItemRow& row) {
    return "^ *(?:(?:[1-9A-Fa-f] *[0-9A-Fa-f]|0 *[1-9A-Fa-f]) *){0," + std::to_string(row.high) + "}" + kEnd;
}

// What a file may give for `row`: exactly what the item's reader takes.
nlohmann::ordered_json ItemSchema(const core::ItemRow& row) {
    using Ordered = nlohmann::ordered_json;
    const std::string description = std::string(row.meaning) + ": " + row.rule + ".";
    switch (row.kind) {
    case core::ValueKind::Number:
        return {{"description", description + " A JSON number, or a string in decimal or 0x hex."},
                {"oneOf", Ordered::array({{{"type", "integer"}, {"minimum", row.low}, {"maximum", row.high}},
                                          {{"type", "string"}, {"pattern", NumberTextPattern(row)}}})}};
    case core::ValueKind::Byte:
        return {{"description", description + (row.zeroIsNone ? " \"\" when the printer holds none." : "") +
                                    (row.secret ? " A masked value (null, \"**\") is refused." : "")},
                {"type", "string"},
                {"pattern", BytePattern(row)}};
    case core::ValueKind::Text: {
        Ordered widths = Ordered::array();
        for (const std::string& pattern : TextPatterns(row)) {
            widths.push_back({{"pattern", pattern}});
        }
        return {
            {"description", description +
                                (row.separatedText ? " In the string form ',' stands for the printer's 0x1F separator, "
                                                     "\\, for a comma and \\\\ for a backslash."
                                                   : "") +
                                " No NUL. The string form counts the bytes of its UTF-8; a text mixing non-ASCII "
                                "characters of different widths is counted at the widest here (the tool counts "
                                "exactly). The hex form gives the exact bytes, pairs of hex digits, spaces allowed."},
            {"oneOf",
             Ordered::array({{{"type", "string"}, {"anyOf", widths}},
                             {{"type", "object"},
                              {"required", Ordered::array({"hex"})},
                              {"additionalProperties", false},
                              {"properties", {{"hex", {{"type", "string"}, {"pattern", HexPattern(row)}}}}}}})}};
    }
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
    // What would make the checks below themselves unsafe or meaningless
    // comes first, alone: a document nested too deep to walk, and a file of
    // another format version, whose keys mean other things.
    if (const std::optional<std::string> deep = NestedTooDeep(document)) {
        return {std::nullopt,
                {{*deep, "nested deeper than " + std::to_string(kMaxDepth) +
                             " levels; a settings file is three levels deep"}}};
    }
    if (document.is_object() && document.contains("version") && document["version"].is_number() &&
        document["version"] != 1) {
        return {std::nullopt,
                {{"$.version",
                  "this file is format version " + document["version"].dump() + "; this prnif reads version 1"}}};
    }

    CProblemList problems;
    std::vector<Problem> metadataProblems;
    const std::vector<std::string> metadataPaths = CheckMetadata(document, metadataProblems);
    for (const Problem& problem : metadataProblems) {
        problems.Add(problem.path, problem.message);
    }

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
        for (const std::string& m : metadataPaths) {
            underMasked = underMasked || Under(path, m);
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
        // Checked in the catalogue's order (the order of the schema and of
        // `show`), the read-only section alike though it is never applied;
        // kept in write order, as `apply` takes them.
        std::map<const core::ItemRow*, core::Value> given;
        for (const core::ItemRow& item : core::Catalogue()) {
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
            } else if (!item.ReadOnly()) {
                given.emplace(&item, std::move(*parsed.value));
            }
        }
        for (const core::ItemRow* row : core::WriteOrder()) {
            if (const auto found = given.find(row); found != given.end()) {
                file.items.push_back({row, found->second});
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
