// Reading and writing the simulator's state and options as JSON.
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/number_text.h"
#include "common/os_support.h"
#include "sim/sim_config.h"

namespace prnif::sim {
namespace {

using nlohmann::json;

// Setting 10 has its own field in PrinterState, so ReadCustomValues compares against this number
// to route it there instead of into the customValues map.
constexpr uint8_t kInterfaceSelectionSetting = 10;

// Throws and never returns, which lets a function such as ByteString end in a call to it without a
// return value. A usbClass of 300 gives "simulator config: state.usbClass: above 255".
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error("simulator config: " + where + ": " + what);
}

// Makes a misspelled key an error; otherwise the setting would silently keep its default. The
// object check comes first because the loop relies on named keys.
void RejectUnknownKeys(const json& object, const std::string& where, const std::set<std::string>& known) {
    if (!object.is_object()) {
        Fail(where, "expected an object");
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (known.count(it.key()) == 0) {
            Fail(where, "unknown key \"" + it.key() + "\"");
        }
    }
}

// An unsigned number within [0, max]; statuses may also be written as "0x8000000B".
uint64_t Unsigned(const json& value, const std::string& where, uint64_t max) {
    uint64_t result = 0;
    // The JSON parser stores whole numbers without a minus sign as unsigned, so an integer that
    // misses this branch and lands in the next one is negative.
    if (value.is_number_unsigned()) {
        result = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        Fail(where, "must not be negative");
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const std::optional<uint64_t> parsed = ParseUnsigned(text, NumberForm::DecimalOrHex);
        if (!parsed) {
            Fail(where, "not a number: \"" + text + "\"");
        }
        result = *parsed;
    } else if (value.is_number_float()) {
        // 9600.0 is a whole number; 1e30 and 2.5 are numbers too, just not ones the item takes.
        const double number = value.get<double>();
        // The range is checked before the cast below, because converting a double outside the
        // target type's range is undefined. The condition is negated as a whole so that NaN, which
        // fails every comparison, is refused too. With a max of 65535, 9600.0 passes, 2.5 fails
        // the floor test and 1e30 fails the upper bound.
        if (!(number >= 0 && number <= static_cast<double>(max) && number == std::floor(number))) {
            Fail(where, "expected a whole number from 0 to " + std::to_string(max) + ", not " + value.dump());
        }
        result = static_cast<uint64_t>(number);
    } else {
        Fail(where, "expected a number");
    }
    // Catches integers and numbers written as text; the floating-point branch has already checked
    // its range. Callers depend on this limit when they cast the result to a narrower type.
    if (result > max) {
        Fail(where, "above " + std::to_string(max));
    }
    return result;
}

bool Boolean(const json& value, const std::string& where) {
    if (!value.is_boolean()) {
        Fail(where, "expected true or false");
    }
    return value.get<bool>();
}

// Bytes as a string (taken byte for byte), an array of byte values, or a single byte value.
Bytes ByteString(const json& value, const std::string& where) {
    if (value.is_string()) {
        // A JSON string holds UTF-8, so a character outside ASCII becomes several bytes here. The
        // array form gives exact control over such values.
        const std::string text = value.get<std::string>();
        return Bytes(text.begin(), text.end());
    }
    if (value.is_array()) {
        Bytes bytes;
        for (size_t i = 0; i < value.size(); ++i) {
            // The index goes into the location, so a bad third element of item B is reported at
            // state.bluetooth.B[2].
            bytes.push_back(static_cast<uint8_t>(Unsigned(value[i], where + "[" + std::to_string(i) + "]", 255)));
        }
        return bytes;
    }
    if (value.is_number()) {
        return Bytes{static_cast<uint8_t>(Unsigned(value, where, 255))};
    }
    Fail(where, "expected a string, an array of bytes or a byte value");
}

// Chooses between the two forms that ByteString reads back. Only bytes 0x20 to 0x7E go out as
// text, since arbitrary bytes may not be valid UTF-8, which a JSON string requires. The default
// item B contains 0x1F and is therefore written as the numbers 98, 45, 111, 110, 101, 31 and so
// on. An empty value counts as printable and becomes an empty string.
json ByteStringToJson(const Bytes& bytes) {
    bool printable = true;
    for (uint8_t b : bytes) {
        printable = printable && b >= 0x20 && b <= 0x7E;
    }
    if (printable) {
        return std::string(bytes.begin(), bytes.end());
    }
    return json(bytes);
}

uint8_t ItemCode(const std::string& key, const std::string& where) {
    // The size counts bytes, not characters, so an empty key, a longer key and a single non-ASCII
    // character are all refused.
    if (key.size() != 1) {
        Fail(where, "an item code is one character, not \"" + key + "\"");
    }
    return static_cast<uint8_t>(key[0]);
}

InfoPair Pair(const json& value, const std::string& where) {
    if (!value.is_array() || value.size() != 2) {
        Fail(where, "expected [first, second]");
    }
    return {static_cast<uint16_t>(Unsigned(value[0], where + "[0]", 0xFFFF)),
            static_cast<uint16_t>(Unsigned(value[1], where + "[1]", 0xFFFF))};
}

// Customized settings by number; setting 10 is the interface selection.
void ReadCustomValues(const json& values, const std::string& where, PrinterState& state) {
    if (!values.is_object()) {
        Fail(where, "expected an object of setting number to value");
    }
    for (auto entry = values.begin(); entry != values.end(); ++entry) {
        const std::string entryWhere = where + "." + entry.key();
        // JSON keys are strings, so the key is wrapped as a JSON value to go through the same text
        // parsing and range check as other numbers.
        const uint8_t number = static_cast<uint8_t>(Unsigned(json(entry.key()), entryWhere, 0xFF));
        const uint16_t value = static_cast<uint16_t>(Unsigned(*entry, entryWhere, 0xFFFF));
        // For example, {"10": 3} sets interfaceSelection to 3 and adds nothing to customValues, so
        // the value is kept in one place.
        if (number == kInterfaceSelectionSetting) {
            state.interfaceSelection = value;
        } else {
            state.customValues[number] = value;
        }
    }
}

// One row per configuration key: its name, how a JSON value is checked and
// stored, and how the stored value is written back. Parsing, the unknown-key
// check and SimConfigToJson all read the same rows.
template <class Record> struct KeyRow {
    std::string name;
    std::function<void(const json& value, const std::string& where, Record& record)> read;
    std::function<json(const Record& record)> write;
};

// Left undefined on purpose of type checking: only the pointer-to-member form below has a body, so
// using anything else as a key's member fails to compile. For &PrinterState::baudRate it yields
// PrinterState and uint32_t.
template <class Member> struct MemberOf;
template <class Record, class Field> struct MemberOf<Field Record::*> {
    using RecordType = Record;
    using FieldType = Field;
};

// An unsigned field, checked against the range of its type.
template <auto member> KeyRow<typename MemberOf<decltype(member)>::RecordType> NumberKey(const char* name) {
    using Record = typename MemberOf<decltype(member)>::RecordType;
    using Field = typename MemberOf<decltype(member)>::FieldType;
    // The member is a template argument, so the lambdas need no capture. The limit follows the
    // field's type: 255 for usbClass, 65535 for interfaceSelection. Widening a field therefore
    // widens the accepted range without a change here.
    return {name,
            [](const json& value, const std::string& where, Record& record) {
                record.*member = static_cast<Field>(Unsigned(value, where, std::numeric_limits<Field>::max()));
            },
            [](const Record& record) { return json(record.*member); }};
}

template <auto member> KeyRow<typename MemberOf<decltype(member)>::RecordType> BooleanKey(const char* name) {
    using Record = typename MemberOf<decltype(member)>::RecordType;
    return {name,
            [](const json& value, const std::string& where, Record& record) { record.*member = Boolean(value, where); },
            [](const Record& record) { return json(record.*member); }};
}

template <auto member> KeyRow<PrinterState> PairKey(const char* name) {
    return {
        name,
        [](const json& value, const std::string& where, PrinterState& state) { state.*member = Pair(value, where); },
        [](const PrinterState& state) {
            // Braces around two numbers build a JSON array, which is the [first, second] form that
            // Pair expects.
            return json{(state.*member).first, (state.*member).second};
        }};
}

// Changes the items already in the state rather than replacing the map: codes the file leaves out
// keep their present values, which are the defaults during parsing.
void ReadBluetoothItems(const json& value, const std::string& where, PrinterState& state) {
    if (!value.is_object()) {
        Fail(where, "expected an object of item code to value");
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string itemWhere = where + "." + it.key();
        const uint8_t code = ItemCode(it.key(), itemWhere);
        // A null is the way to remove an item, as in {"I": null}; an empty string would instead
        // keep the item with an empty value.
        if (it->is_null()) {
            state.bluetoothItems.erase(code);
        } else {
            Bytes bytes = ByteString(*it, itemWhere);
            // Checked before storing, so an empty string or empty array for item A stops the load
            // with an error naming that item.
            if (const std::string why = ImpossibleItemValue(code, bytes); !why.empty()) {
                Fail(itemWhere, why);
            }
            state.bluetoothItems[code] = std::move(bytes);
        }
    }
}

json WriteBluetoothItems(const PrinterState& state) {
    json items = json::object();
    for (const auto& [code, value] : state.bluetoothItems) {
        items[std::string(1, static_cast<char>(code))] = ByteStringToJson(value);
    }
    return items;
}

json WriteCustomValues(const PrinterState& state) {
    json values = json::object();
    for (const auto& [number, value] : state.customValues) {
        values[std::to_string(number)] = value;
    }
    return values;
}

// One key per serial item the printer knows: "serialItem2" and so on.
std::vector<KeyRow<PrinterState>> SerialItemKeys() {
    std::vector<KeyRow<PrinterState>> rows;
    for (const auto& [number, value] : DefaultState().serialItems) {
        // The lambdas outlive the temporary default state this loop walks, so they capture their
        // own copy of the item number.
        const uint8_t item = number;
        rows.push_back({"serialItem" + std::to_string(item),
                        [item](const json& given, const std::string& where, PrinterState& state) {
                            state.serialItems[item] = static_cast<uint8_t>(Unsigned(given, where, 0xFF));
                        },
                        [item](const PrinterState& state) {
                            const auto found = state.serialItems.find(item);
                            // An item missing from the state is written as 0.
                            return json(found == state.serialItems.end() ? 0 : found->second);
                        }});
    }
    return rows;
}

// Read in this order: customValues comes last, so that its setting 10 wins
// over interfaceSelection when a file gives both.
const std::vector<KeyRow<PrinterState>>& StateKeys() {
    // Built once, on the first call, and kept for the rest of the program, so the returned
    // reference stays valid.
    static const std::vector<KeyRow<PrinterState>> rows = [] {
        std::vector<KeyRow<PrinterState>> keys = {
            NumberKey<&PrinterState::interfaceSelection>("interfaceSelection"),
            NumberKey<&PrinterState::usbClass>("usbClass"),
            NumberKey<&PrinterState::baudRate>("baudRate"),
            {"bluetooth", ReadBluetoothItems, WriteBluetoothItems},
            PairKey<&PrinterState::interfaceInfoO>("interfaceInfoO"),
            PairKey<&PrinterState::interfaceInfoP>("interfaceInfoP"),
            BooleanKey<&PrinterState::userSettingMode>("userSettingMode"),
            NumberKey<&PrinterState::realtimeMode>("realtimeMode"),
            {"customValues", ReadCustomValues, WriteCustomValues},
        };
        std::vector<KeyRow<PrinterState>> serial = SerialItemKeys();
        // After the baud rate, where a state file keeps them.
        keys.insert(keys.begin() + 3, serial.begin(), serial.end());
        return keys;
    }();
    return rows;
}

const std::vector<KeyRow<SimOptions>>& OptionKeys() {
    static const std::vector<KeyRow<SimOptions>> rows = {
        {"replyDelayMs",
         [](const json& v, const std::string& where, SimOptions& options) {
             // The type test must come first, because get<double> throws the JSON library's own
             // exception on a value that is not a number.
             if (!v.is_number() || v.get<double>() < 0 || !std::isfinite(v.get<double>()) || v.get<double>() > 3600e3) {
                 Fail(where, "expected milliseconds from 0 to 3600000");
             }
             // Fractions of a millisecond survive: 2.5 is stored as 2500 microseconds and written
             // back as 2.5.
             options.replyDelay = std::chrono::microseconds(static_cast<int64_t>(std::llround(v.get<double>() * 1000)));
         },
         [](const SimOptions& options) { return json(static_cast<double>(options.replyDelay.count()) / 1000.0); }},
        BooleanKey<&SimOptions::readWaitsForReply>("readWaitsForReply"),
        {"itemAPartSize",
         [](const json& v, const std::string& where, SimOptions& options) {
             options.itemAPartSize = static_cast<uint32_t>(Unsigned(v, where, 0xFFFFFFFFu));
             // Zero fits the field's type, so the range check alone would let it through, yet a
             // part of item A must carry at least one byte.
             if (options.itemAPartSize == 0) {
                 Fail(where, "must be at least 1");
             }
         },
         [](const SimOptions& options) { return json(options.itemAPartSize); }},
        NumberKey<&SimOptions::chunkSize>("chunkSize"),
        {"staleBytes",
         [](const json& v, const std::string& where, SimOptions& options) {
             options.staleBytes = ByteString(v, where);
         },
         [](const SimOptions& options) { return json(options.staleBytes); }},
        NumberKey<&SimOptions::busyWrites>("busyWrites"),
        NumberKey<&SimOptions::busyAfterWrites>("busyAfterWrites"),
        NumberKey<&SimOptions::busyStatus>("busyStatus"),
        NumberKey<&SimOptions::maxWriteBytes>("maxWriteBytes"),
        BooleanKey<&SimOptions::silent>("silent"),
        NumberKey<&SimOptions::silentAfterReplies>("silentAfterReplies"),
        NumberKey<&SimOptions::getStatusFailure>("getStatusFailure"),
        NumberKey<&SimOptions::disconnectAfterWrites>("disconnectAfterWrites"),
        NumberKey<&SimOptions::disconnectStatus>("disconnectStatus"),
        BooleanKey<&SimOptions::revealSecrets>("revealSecrets"),
    };
    return rows;
}

// Checks that `in` is an object of known keys only, then reads the keys it
// names in the order of the rows.
template <class Record>
void ReadSection(const json& in, const std::string& where, const std::vector<KeyRow<Record>>& rows, Record& record) {
    std::set<std::string> known;
    for (const KeyRow<Record>& row : rows) {
        known.insert(row.name);
    }
    RejectUnknownKeys(in, where, known);
    // Walks the rows, not the file's keys, because the order matters. The JSON object iterates in
    // sorted order, where customValues precedes interfaceSelection, and setting 10 would then
    // lose. Keys the file omits leave the record as it was.
    for (const KeyRow<Record>& row : rows) {
        if (auto it = in.find(row.name); it != in.end()) {
            row.read(*it, where + "." + row.name, record);
        }
    }
}

template <class Record> json WriteSection(const std::vector<KeyRow<Record>>& rows, const Record& record) {
    json out = json::object();
    for (const KeyRow<Record>& row : rows) {
        out[row.name] = row.write(record);
    }
    return out;
}

} // namespace

// Starts from the default state and options and overlays what the text gives, so both sections are
// optional and an empty object yields the defaults. An error throws before the return, so callers
// do not receive a half-read configuration.
SimConfig ParseSimConfig(const std::string& jsonText) {
    json root;
    try {
        root = json::parse(jsonText);
    } catch (const json::parse_error& error) {
        throw std::runtime_error(std::string("simulator config: not valid JSON: ") + error.what());
    }
    RejectUnknownKeys(root, "top level", {"state", "options"});
    SimConfig config;
    if (auto it = root.find("state"); it != root.end()) {
        ReadSection(*it, "state", StateKeys(), config.state);
    }
    if (auto it = root.find("options"); it != root.end()) {
        ReadSection(*it, "options", OptionKeys(), config.options);
    }
    return config;
}

void SaveSimConfig(const std::string& path, const SimConfig& config) {
    try {
        // The whole JSON text is built before the call, so a failure while converting leaves the
        // existing file untouched.
        ReplaceFileAtomically(path, SimConfigToJson(config) + "\n", true);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("simulator state: ") + error.what());
    }
}

SimConfig LoadSimConfig(const std::string& path) {
    std::ifstream file(FilePath(path), std::ios::binary);
    if (!file) {
        throw std::runtime_error("simulator config: cannot open \"" + path + "\"");
    }
    std::ostringstream text;
    // An empty file leaves the text empty, which ParseSimConfig then reports as invalid JSON.
    text << file.rdbuf();
    return ParseSimConfig(text.str());
}

std::string SimConfigToJson(const SimConfig& config) {
    // Pairs that each begin with a string make the JSON library build an object here, not an
    // array. WriteSection writes a key for each row, including those still at their defaults.
    const json root = {{"state", WriteSection(StateKeys(), config.state)},
                       {"options", WriteSection(OptionKeys(), config.options)}};
    return root.dump(2);
}

} // namespace prnif::sim
