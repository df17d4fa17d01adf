// Settings files: every invalid file is refused with the JSON path of each
// problem, and every value's file form gives back exactly its bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "settings/settings_file.h"

using namespace prnif::settings;
using namespace prnif::core;
using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

// A braced list whose elements are all pairs starting with a string becomes a JSON object. The
// default is an empty object and not null, as `items` has to be an object for the file to be
// valid.
json Minimal(json items = json::object()) {
    return {{"format", "prnif-settings"}, {"version", 1}, {"items", std::move(items)}};
}

// One row of the table of refused files. The path is compared whole and the message searched for,
// and both must fit the same problem; further problems in the result are allowed.
struct BadFile {
    const char* what;
    std::string text;
    std::string path;    // one of the problems is here
    const char* message; // and says this
};

// {"a": {"a": ... 1}} with `depth` objects.
json Nested(int depth) {
    // The value is wrapped from the inside out: Nested(2) starts with 1, becomes {"a": 1} and then
    // {"a": {"a": 1}}.
    json value = 1;
    for (int i = 0; i < depth; ++i) {
        value = json{{"a", std::move(value)}};
    }
    return value;
}

std::vector<int> Zeros(size_t count) {
    // The parentheses matter: with braces, {count, 0} could be taken as a list of two numbers
    // instead of `count` zeros.
    return std::vector<int>(count, 0);
}

// Gives `count` different keys with small numbers as values, so that a metadata object made of
// them breaks the rule on the number of keys and no rule on a single value.
json Keys(int count) {
    json object = json::object();
    for (int i = 0; i < count; ++i) {
        object["key" + std::to_string(i)] = i;
    }
    return object;
}

// The document goes through dump(), so it reaches the parser as text, as a file would. dump()
// throws on strings that are not UTF-8, so the items given here must be valid UTF-8. Keys given
// twice and numbers such as 1e309 cannot be expressed this way; the rows for them write their text
// by hand.
std::string WithItems(json items) {
    return Minimal(std::move(items)).dump();
}

// Sets one top-level key of a valid document, replacing it if it is there already: With("items",
// 5) swaps the empty object for a number, With("extra", 1) adds a key.
std::string With(const char* key, json value) {
    json document = Minimal();
    document[key] = std::move(value);
    return document.dump();
}

const std::vector<BadFile>& BadFiles() {
    // Rows for the limits name the first place beyond them. The 1000 values count from the
    // document itself: keys are dumped sorted, so the document is 1, format 2, items 3, metadata 4
    // and x 5. Then x[0] is 6 and x[995] is 1001, the first too many. Depth counts likewise: the
    // document, items and bt-item-1 are levels 1 to 3, and fourteen .a steps reach 17.
    static const std::vector<BadFile> files = {
        {"not JSON", R"({"format": "prnif-settings",)", "$", "not valid JSON"},
        {"not an object", "[]", "$", "type"},
        {"no format", R"({"version": 1, "items": {}})", "$", "format"},
        {"another format", R"({"format": "other", "version": 1, "items": {}})", "$.format", "expected value"},
        {"version 2", R"({"format": "prnif-settings", "version": 2, "items": {}})", "$.version",
         "this file is format version 2; this prnif reads version 1"},
        {"no items", R"({"format": "prnif-settings", "version": 1})", "$", "items"},
        {"unknown top-level key", With("extra", 1), "$", "extra"},
        {"items not an object", With("items", 5), "$.items", "type"},
        {"unknown item", WithItems({{"baud", 9600}}), "$.items", "baud"},
        {"read-only item among the items", WithItems({{"bt-item-0", "x"}}), "$.items", "bt-item-0"},
        {"baud rate 0", WithItems({{"baud-rate", 0}}), "$.items['baud-rate']", "1 to 2147483647"},
        {"baud rate as a word", WithItems({{"baud-rate", "fast"}}), "$.items['baud-rate']", "1 to 2147483647"},
        {"baud rate with a fraction", WithItems({{"baud-rate", 9600.5}}), "$.items['baud-rate']", "whole number"},
        {"baud rate above 32 bits", WithItems({{"baud-rate", "0x80000000"}}), "$.items['baud-rate']",
         "1 to 2147483647"},
        {"USB class 10", WithItems({{"usb-class", 10}}), "$.items['usb-class']", "0 to 9"},
        {"serial item 0", WithItems({{"serial-item-2", 0}}), "$.items['serial-item-2']", "1 to 255"},
        {"interface selection above 16 bits", WithItems({{"interface-selection", 65536}}),
         "$.items['interface-selection']", "0 to 65535"},
        {"item I of two characters", WithItems({{"bt-item-i", "AB"}}), "$.items['bt-item-i']", "0xNN"},
        {"item I as a number", WithItems({{"bt-item-i", 7}}), "$.items['bt-item-i']", "0xNN"},
        {"item 1 of 81 bytes", WithItems({{"bt-item-1", std::string(81, 'x')}}), "$.items['bt-item-1']",
         "at most 80 bytes"},
        // 40 characters, 80 bytes: within the schema's length, over the item's.
        {"item A of 80 bytes in 40 characters",
         WithItems({{"bt-item-a",
                     [] {
                         std::string text;
                         // Each turn adds one character of two bytes, so 40 turns make 80 bytes,
                         // one more than the 79 the item holds. A check that counted characters
                         // would accept it.
                         for (int i = 0; i < 40; ++i) {
                             text += "\xC3\xA9";
                         }
                         return text;
                     }()}}),
         "$.items['bt-item-a']", "at most 79 bytes"},
        {"item B with a bad escape", WithItems({{"bt-item-b", "a\\x"}}), "$.items['bt-item-b']", "backslash"},
        {"hex that is not hex", WithItems({{"bt-item-1", {{"hex", "4G"}}}}), "$.items['bt-item-1']", "hex"},
        {"hex with an odd digit", WithItems({{"bt-item-1", {{"hex", "414"}}}}), "$.items['bt-item-1']", "hex"},
        {"hex with a NUL byte", WithItems({{"bt-item-1", {{"hex", "41 00 42"}}}}), "$.items['bt-item-1']", "NUL"},
        {"text with a NUL byte", WithItems({{"bt-item-1", std::string("a\0b", 3)}}), "$.items['bt-item-1']", "NUL"},
        {"text as an array", WithItems({{"bt-item-1", {65, 66}}}), "$.items['bt-item-1']", "hex"},
        {"masked secret (null)", With("bluetoothSecurity", {{"R", nullptr}}), "$.bluetoothSecurity.R", "masked"},
        {"masked secret (**)", With("bluetoothSecurity", {{"S", "**"}}), "$.bluetoothSecurity.S", "masked"},
        {"null for a text item", WithItems({{"bt-item-1", nullptr}}), "$.items['bt-item-1']", "a text of at most 80"},
        {"security item Q is read only", With("bluetoothSecurity", {{"Q", "x"}}), "$.bluetoothSecurity", "Q"},
        {"security item of two characters", With("bluetoothSecurity", {{"T", "12"}}), "$.bluetoothSecurity.T", "0xNN"},
        {"interface information of one value", With("readOnly", {{"interface-info", {1}}}),
         "$.readOnly['interface-info']", "must be two whole numbers from 0 to 65535"},
        {"metadata not an object", With("metadata", "today"), "$.metadata", "type"},
        // What no settings file holds is refused while the text is read.
        {"100000 arrays nested in metadata",
         R"({"format": "prnif-settings", "version": 1, "items": {}, "metadata": {"x": )" + std::string(100000, '[') +
             std::string(100000, ']') + "}}",
         "$.metadata.x[0][0][0][0][0][0][0][0][0][0][0][0][0][0]", "nested deeper than 16 levels"},
        {"objects nested in an item", WithItems({{"bt-item-1", Nested(20)}}),
         "$.items['bt-item-1'].a.a.a.a.a.a.a.a.a.a.a.a.a.a", "nested deeper than 16 levels"},
        {"more than 1000 values", With("metadata", {{"x", Zeros(2000)}}), "$.metadata.x[995]", "more than 1000 values"},
        {"a number no double holds", R"({"format": "prnif-settings", "version": 1, "items": {"baud-rate": 1e309}})",
         "$.items['baud-rate']", "the number 1e309 is out of range"},
        {"a number below any double in metadata",
         R"({"format": "prnif-settings", "version": 1, "items": {}, "metadata": {"a": -1e400}})", "$.metadata.a",
         "the number -1e400 is out of range"},
        {"items twice", R"({"format": "prnif-settings", "version": 1, "items": {}, "items": {"baud-rate": 0}})",
         "$.items", "given more than once"},
        {"baud rate twice",
         R"({"format": "prnif-settings", "version": 1, "items": {"baud-rate": 9600, "baud-rate": 9600}})",
         "$.items['baud-rate']", "given more than once"},
        {"a security item twice",
         R"({"format": "prnif-settings", "version": 1, "items": {}, "bluetoothSecurity": {"R": "1", "R": "2"}})",
         "$.bluetoothSecurity.R", "given more than once"},
        {"a text over 1 MiB", With("metadata", {{"x", std::string(kMaxFileBytes, 'x')}}), "$",
         "may hold at most 1048576"},
        {"an empty text", " \n", "$", "the file is empty"},
        // metadata is a flat object of short texts, numbers and true/false.
        {"metadata holding an array", With("metadata", {{"x", {1}}}), "$.metadata.x",
         "must be a text of at most 256 characters, a number or true/false"},
        {"metadata holding an object", With("metadata", {{"x", json::object()}}), "$.metadata.x", "a number"},
        {"metadata holding null", With("metadata", {{"x", nullptr}}), "$.metadata.x", "a number"},
        {"metadata text of 257 characters", With("metadata", {{"note", std::string(257, 'n')}}), "$.metadata.note",
         "at most 256 characters"},
        {"metadata key of 65 characters", With("metadata", {{std::string(65, 'k'), 1}}),
         "$.metadata." + std::string(65, 'k'), "longer than 64 characters"},
        {"metadata of 65 keys", With("metadata", Keys(65)), "$.metadata", "at most 64"},
        {"notRead not an object", With("metadata", {{"notRead", "bt-item-1"}}), "$.metadata.notRead",
         "an object of the items not read"},
        {"notRead holding a number", With("metadata", {{"notRead", {{"bt-item-1", -64}}}}),
         "$.metadata.notRead['bt-item-1']", "a text of at most 256 characters"},
    };
    return files;
}

// googletest finds this by the argument's type, so it has to stay in the namespace of BadFile. It
// makes a failure show the row's description instead of a dump of the struct.
void PrintTo(const BadFile& bad, std::ostream* out) {
    *out << bad.what;
}

// Each row of BadFiles() becomes a test of its own, so one failing row does not hide the others.
class BadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, IsRefusedWithThePathOfTheProblem) {
    const BadFile& bad = GetParam();
    const LoadResult result = ParseSettingsText(bad.text);
    EXPECT_FALSE(result.file.has_value());
    ASSERT_FALSE(result.problems.empty());
    bool found = false;
    for (const Problem& problem : result.problems) {
        // Path and message are tested on the same problem, so a right path on one and a right
        // message on another do not add up to a match. Once found, it stays found.
        found = found || (problem.path == bad.path && problem.message.find(bad.message) != std::string::npos);
    }
    EXPECT_TRUE(found) << "expected " << bad.path << ": ..." << bad.message << "...\ngot:\n"
                       << DescribeProblems(result.problems);
}

INSTANTIATE_TEST_SUITE_P(Table, BadFileTest, ::testing::ValuesIn(BadFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& info) {
                             // A test name may hold only letters, digits and underscores and must
                             // be unique, so "masked secret (null)" becomes masked_secret__null_.
                             // Two descriptions that differ only in punctuation of the same length
                             // would collide, which matters when a row is added.
                             std::string name;
                             for (const char c : std::string(info.param.what)) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can have, hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(SettingsFile, ReportsEveryProblemOnceWithItsOwnPath) {
    const LoadResult result =
        ParseSettingsText(WithItems({{"baud-rate", 0}, {"usb-class", 12}, {"bt-item-i", "xyz"}, {"unknown", 1}}));
    std::vector<std::string> paths;
    for (const Problem& problem : result.problems) {
        paths.push_back(problem.path);
    }
    // The matcher wants exactly these four in any order, so a problem reported twice fails too.
    // The unknown key is reported at the object that holds it, "$.items", and not at a path of its
    // own.
    EXPECT_THAT(paths, ::testing::UnorderedElementsAre("$.items", "$.items['baud-rate']", "$.items['usb-class']",
                                                       "$.items['bt-item-i']"));
}

TEST(SettingsFile, AValidFileGivesItsItemsInWritingOrder) {
    json document = Minimal({{"interface-selection", "0x102"},
                             {"baud-rate", 115200},
                             {"bt-item-b", "one,two\\,three\\\\"},
                             {"bt-item-1", {{"hex", "FF 41"}}},
                             {"bt-item-i", "0x07"},
                             {"serial-item-4", "200"}});
    document["items"]["bt-item-a"] = "**"; // a text, not a masked secret
    // A single character stands for its code, so "7" is read as 55, while "0x07" for bt-item-i
    // above is the number 7.
    document["bluetoothSecurity"] = {{"R", "7"}};
    // What is in readOnly and metadata has to be valid, but none of it may turn up among the items
    // to write, as the expected list shows.
    document["readOnly"] = {{"interface-info", {1, 2}}, {"bt-item-0", "x"}};
    document["metadata"] = {{"tool", "prnif 1.0.0"},
                            {"anything", true},
                            {"count", 3},
                            {"note",
                             [] {
                                 std::string text; // 256 characters, 512 bytes
                                 // The metadata limit of 256 counts characters, unlike the items'
                                 // limits in bytes: this text is exactly at the limit though it
                                 // takes twice as many bytes.
                                 for (int i = 0; i < 256; ++i) {
                                     text += "\xC3\xA9";
                                 }
                                 return text;
                             }()},
                            {"notRead", {{"bt-item-1", "result -64: no reply from the printer"}}}};
    const LoadResult result = ParseSettingsJson(document);
    ASSERT_TRUE(result.file.has_value()) << DescribeProblems(result.problems);
    std::vector<std::pair<std::string, Value>> items;
    // The row is a pointer into the catalogue, so its name is taken out to give pairs that can be
    // compared and printed.
    for (const DesiredItem& desired : result.file->items) {
        items.emplace_back(desired.row->name, desired.value);
    }
    // Comparing vectors checks the order as well, and this one is neither the order in the
    // document above nor the alphabetical one. The security item R is listed as bt-security-r,
    // ahead of the baud rate. The literal "\xFF" "A" is in two parts because A is a hex digit and
    // would be read as part of the escape.
    const std::vector<std::pair<std::string, Value>> expected = {
        {"serial-item-4", int64_t{200}},
        {"bt-item-i", int64_t{7}},
        {"bt-item-1", std::string("\xFF"
                                  "A")},
        {"bt-item-a", std::string("**")},
        {"bt-item-b", std::string("one\x1Ftwo,three\\")},
        {"bt-security-r", int64_t{'7'}},
        {"baud-rate", int64_t{115200}},
        {"interface-selection", int64_t{0x102}},
    };
    EXPECT_EQ(items, expected);
}

// Every byte string an item can hold comes back from its file form exactly.
TEST(SettingsValues, TextsKeepTheirBytesThroughTheFile) {
    // Besides plain texts, these hold the characters with a meaning in the file form (comma,
    // backslash, byte 1F) and byte strings that are not UTF-8: sequences cut short (C3, E2 82), a
    // surrogate (ED A0 80), a code above U+10FFFF (F4 90 80 80) and an overlong form (C0 AF). The
    // last one has 80 bytes, the most that bt-item-1 takes.
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "a,b",
                                      "a\x1F"
                                      "b",
                                      "\\,\x1F,\\",
                                      "caf\xC3\xA9",
                                      "\xC3",
                                      "\xE2\x82",
                                      "\xED\xA0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xC0\xAF",
                                      "tab\there",
                                      "\x7F",
                                      std::string(80, 'z')};
    // Starts at 1 because a NUL byte is refused in a text. Each other byte is tried alone and
    // between ordinary characters, a comma and byte 1F, so a form chosen for one byte must also
    // carry its neighbours.
    for (int b = 1; b < 256; ++b) {
        texts.push_back(std::string(1, static_cast<char>(b)));
        texts.push_back("x" + std::string(1, static_cast<char>(b)) + ",\x1F");
    }
    // One item of each way of writing: bt-item-1 takes commas and backslashes as they are, while
    // in bt-item-b a comma separates parts and a backslash escapes.
    for (const char* name : {"bt-item-1", "bt-item-b"}) {
        const ItemRow& item = *FindFileItem(FileSection::Items, name);
        for (const std::string& text : texts) {
            if (text.size() > 80) {
                continue;
            }
            // dump() below throws on strings that are not UTF-8, so for such bytes the form made
            // here must already be the hex one.
            const json form = ValueToJson(item, Value{text});
            // Through the JSON text as well: what a file really holds.
            const ParsedValue back = ValueFromJson(item, json::parse(form.dump()));
            // Stops at the first text that cannot be read back, as the next line needs a value to
            // look into.
            ASSERT_TRUE(back.value.has_value()) << name << " " << form.dump() << ": " << back.error;
            EXPECT_EQ(std::get<std::string>(*back.value), text) << name << " " << form.dump();
        }
    }
}

TEST(SettingsValues, FormsAreTheReadableOnesWhereTheyCanBe) {
    const ItemRow& itemB = *FindFileItem(FileSection::Items, "bt-item-b");
    const ItemRow& item1 = *FindFileItem(FileSection::Items, "bt-item-1");
    const ItemRow& itemI = *FindFileItem(FileSection::Items, "bt-item-i");
    const ItemRow& itemR = *FindFileItem(FileSection::BluetoothSecurity, "R");
    // Byte 1F is written as a comma, so a real comma needs a backslash to stay different from it.
    // The literal is split because the b after \x1F is a hex digit.
    EXPECT_EQ(ValueToJson(itemB, Value{std::string("b-one\x1F"
                                                   "b,two")}),
              "b-one,b\\,two");
    EXPECT_EQ(ValueToJson(item1, Value{std::string("caf\xC3\xA9")}), "caf\xC3\xA9");
    // For this item byte 1F is no separator and has no readable form, so the whole text turns to
    // hex, its printable "a" included.
    EXPECT_EQ(ValueToJson(item1, Value{std::string("a\x1F")}), json({{"hex", "61 1F"}}));
    EXPECT_EQ(ValueToJson(item1, Value{std::string("\xFF")}), json({{"hex", "FF"}}));
    // The stored number is the character's code, 55 here, and is shown as the character. 0 becomes
    // an empty text for this item, and a space, 0x20, is written as a number since it could hardly
    // be seen.
    EXPECT_EQ(ValueToJson(itemI, Value{int64_t{'7'}}), "7");
    EXPECT_EQ(ValueToJson(itemI, Value{int64_t{0}}), "");
    EXPECT_EQ(ValueToJson(itemI, Value{int64_t{0x20}}), "0x20");
    // The same 0 is "0x00" for the security item, not an empty text as for bt-item-i.
    EXPECT_EQ(ValueToJson(itemR, Value{int64_t{0}}), "0x00");
    // The last argument decides whether a secret is shown. The mask "**" is also what the reader
    // refuses as a security value, so a masked listing cannot be loaded as if it held the real
    // ones.
    EXPECT_EQ(ShownValue(itemR, Value{int64_t{'5'}}, false), "**");
    EXPECT_EQ(ShownValue(itemR, Value{int64_t{'5'}}, true), "5");
}

// The schema a user's editor checks files with and the catalogue the tool
// reads them with agree both ways: every section's keys are the rows' file
// keys and nothing else, and each item's limits are the row's. (What each
// pattern takes is held against the reader by schema_verdicts_test.py.)
TEST(SettingsFile, TheSchemaAndTheCatalogueAgree) {
    const json& schema = SettingsSchema();
    // The draft valijson parses, which the tool compiles the schema as.
    EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
    for (const FileSection section : {FileSection::Items, FileSection::BluetoothSecurity, FileSection::ReadOnly}) {
        const json& properties = schema["properties"][SectionKey(section)]["properties"];
        // The keys and rows are collected in sets and compared whole, so a key without a row fails
        // just as a row without a key does.
        std::set<std::string> keys;
        for (const auto& [key, value] : properties.items()) {
            keys.insert(key);
        }
        std::set<std::string> rows;
        for (const ItemRow& row : Catalogue()) {
            if (row.section == section) {
                rows.insert(row.fileKey);
            }
        }
        EXPECT_EQ(keys, rows) << SectionKey(section);
        for (const ItemRow& row : Catalogue()) {
            // The comparison above does not end the test, so a row missing in the schema gets
            // here. It is skipped, because a const json object must not be indexed with a key it
            // lacks.
            if (row.section != section || !properties.contains(row.fileKey)) {
                continue;
            }
            // Adds the item's name to each failure in this turn of the loop; the checks below
            // would otherwise not say which item they are about.
            SCOPED_TRACE(row.name);
            const json& def = properties[row.fileKey];
            // A number has two forms in the schema, a whole number with the row's limits or a
            // string such as "0x102". The limits are held only against the first, as minimum and
            // maximum do not apply to strings. The order within oneOf matters to this test, which
            // picks the forms by index.
            if (row.kind == ValueKind::Number) {
                const json& number = def["oneOf"][0];
                EXPECT_EQ(number["type"], "integer");
                EXPECT_EQ(number["minimum"], row.low);
                EXPECT_EQ(number["maximum"], row.high);
                EXPECT_EQ(def["oneOf"][1]["type"], "string");
            } else if (row.kind == ValueKind::Text) {
                EXPECT_EQ(def["oneOf"][0]["type"], "string");
                EXPECT_EQ(def["oneOf"][1]["required"], json::array({"hex"}));
            } else if (row.kind == ValueKind::Byte) {
                EXPECT_EQ(def["type"], "string");
                EXPECT_TRUE(def.contains("pattern"));
            } else {
                // What remains are rows of several numbers, such as interface-info: at least two,
                // each up to the row's highest value.
                EXPECT_EQ(def["minItems"], 2);
                EXPECT_EQ(def["items"]["maximum"], row.high);
            }
        }
    }
}

// docs/prnif-settings.schema.json, which editors check files with, is the
// schema the tool generates from its catalogue, to the byte.
TEST(SettingsFile, ThePublishedSchemaIsTheGeneratedOne) {
    const std::string published = PRNIF_SOURCE_DIR "/docs/prnif-settings.schema.json";
    std::ifstream in(published, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function. If the file cannot be opened the text is empty, so the comparison
    // below fails and the schema is written out.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text != SettingsSchemaText()) {
        const std::string generated = "prnif-settings.schema.json";
        // The stream is closed at the end of this statement, so the file is complete before FAIL
        // leaves the test.
        std::ofstream(generated, std::ios::binary) << SettingsSchemaText();
        FAIL() << published << " is not the schema of the item catalogue: copy " << generated
               << " (written in the test's folder) over it";
    }
}

TEST(SettingsFile, PathsQuoteKeysThatAreNotNames) {
    EXPECT_EQ(JsonPath({}), "$");
    EXPECT_EQ(JsonPath({"items", "baud-rate"}), "$.items['baud-rate']");
    // An array index is passed with its brackets already on and is appended as it stands, without
    // quotes.
    EXPECT_EQ(JsonPath({"readOnly", "interface-info", "[1]"}), "$.readOnly['interface-info'][1]");
    // A quote inside a quoted key gets a backslash, so the path reads $['it\'s'] and the key's end
    // stays clear.
    EXPECT_EQ(JsonPath({"it's"}), "$['it\\'s']");
}

} // namespace
