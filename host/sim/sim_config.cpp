// Reading and writing the simulator's state and options as JSON.
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/number_text.h"
#include "sim/sim_config.h"

namespace prnif::sim {
namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error("simulator config: " + where + ": " + what);
}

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
    } else {
        Fail(where, "expected a number");
    }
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
        const std::string text = value.get<std::string>();
        return Bytes(text.begin(), text.end());
    }
    if (value.is_array()) {
        Bytes bytes;
        for (size_t i = 0; i < value.size(); ++i) {
            bytes.push_back(static_cast<uint8_t>(Unsigned(value[i], where + "[" + std::to_string(i) + "]", 255)));
        }
        return bytes;
    }
    if (value.is_number()) {
        return Bytes{static_cast<uint8_t>(Unsigned(value, where, 255))};
    }
    Fail(where, "expected a string, an array of bytes or a byte value");
}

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
void ReadCustomValues(const json& values, PrinterState& state) {
    if (!values.is_object()) {
        Fail("state.customValues", "expected an object of setting number to value");
    }
    for (auto entry = values.begin(); entry != values.end(); ++entry) {
        const std::string entryWhere = "state.customValues." + entry.key();
        const uint8_t number = static_cast<uint8_t>(Unsigned(json(entry.key()), entryWhere, 0xFF));
        const uint16_t value = static_cast<uint16_t>(Unsigned(*entry, entryWhere, 0xFFFF));
        if (number == 10) {
            state.interfaceSelection = value;
        } else {
            state.customValues[number] = value;
        }
    }
}

void ReadState(const json& in, PrinterState& state) {
    const std::string where = "state";
    RejectUnknownKeys(in, where,
                      {"interfaceSelection", "customValues", "usbClass", "baudRate", "serialItem2", "serialItem3",
                       "serialItem4", "bluetooth", "interfaceInfoO", "interfaceInfoP", "userSettingMode",
                       "realtimeMode"});
    auto field = [&](const char* key) -> const json* {
        auto it = in.find(key);
        return it == in.end() ? nullptr : &*it;
    };
    if (auto v = field("interfaceSelection")) {
        state.interfaceSelection = static_cast<uint16_t>(Unsigned(*v, where + ".interfaceSelection", 0xFFFF));
    }
    if (auto v = field("usbClass")) {
        state.usbClass = static_cast<uint8_t>(Unsigned(*v, where + ".usbClass", 0xFF));
    }
    if (auto v = field("baudRate")) {
        state.baudRate = static_cast<uint32_t>(Unsigned(*v, where + ".baudRate", 0xFFFFFFFFu));
    }
    if (auto v = field("serialItem2")) {
        state.serialItem2 = static_cast<uint8_t>(Unsigned(*v, where + ".serialItem2", 0xFF));
    }
    if (auto v = field("serialItem3")) {
        state.serialItem3 = static_cast<uint8_t>(Unsigned(*v, where + ".serialItem3", 0xFF));
    }
    if (auto v = field("serialItem4")) {
        state.serialItem4 = static_cast<uint8_t>(Unsigned(*v, where + ".serialItem4", 0xFF));
    }
    if (auto v = field("bluetooth")) {
        if (!v->is_object()) {
            Fail(where + ".bluetooth", "expected an object of item code to value");
        }
        for (auto it = v->begin(); it != v->end(); ++it) {
            const std::string itemWhere = where + ".bluetooth." + it.key();
            const uint8_t code = ItemCode(it.key(), itemWhere);
            if (it->is_null()) {
                state.bluetoothItems.erase(code);
            } else {
                state.bluetoothItems[code] = ByteString(*it, itemWhere);
            }
        }
    }
    if (auto v = field("interfaceInfoO")) {
        state.interfaceInfoO = Pair(*v, where + ".interfaceInfoO");
    }
    if (auto v = field("interfaceInfoP")) {
        state.interfaceInfoP = Pair(*v, where + ".interfaceInfoP");
    }
    if (auto v = field("userSettingMode")) {
        state.userSettingMode = Boolean(*v, where + ".userSettingMode");
    }
    if (auto v = field("realtimeMode")) {
        state.realtimeMode = static_cast<uint8_t>(Unsigned(*v, where + ".realtimeMode", 0xFF));
    }
    if (auto v = field("customValues")) {
        ReadCustomValues(*v, state);
    }
}

void ReadOptions(const json& in, SimOptions& options) {
    const std::string where = "options";
    RejectUnknownKeys(in, where,
                      {"replyDelayMs", "readWaitsForReply", "itemAPartSize", "chunkSize", "staleBytes", "busyWrites",
                       "busyStatus", "maxWriteBytes", "silent", "getStatusFailure", "disconnectAfterWrites",
                       "disconnectStatus", "revealSecrets"});
    const uint64_t u32 = 0xFFFFFFFFu;
    for (auto it = in.begin(); it != in.end(); ++it) {
        const std::string& key = it.key();
        const std::string keyWhere = where + "." + key;
        const json& v = *it;
        if (key == "replyDelayMs") {
            if (!v.is_number() || v.get<double>() < 0 || !std::isfinite(v.get<double>()) || v.get<double>() > 3600e3) {
                Fail(keyWhere, "expected milliseconds from 0 to 3600000");
            }
            options.replyDelay = std::chrono::microseconds(static_cast<int64_t>(std::llround(v.get<double>() * 1000)));
        } else if (key == "readWaitsForReply") {
            options.readWaitsForReply = Boolean(v, keyWhere);
        } else if (key == "itemAPartSize") {
            options.itemAPartSize = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
            if (options.itemAPartSize == 0) {
                Fail(keyWhere, "must be at least 1");
            }
        } else if (key == "chunkSize") {
            options.chunkSize = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
        } else if (key == "staleBytes") {
            options.staleBytes = ByteString(v, keyWhere);
        } else if (key == "busyWrites") {
            options.busyWrites = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
        } else if (key == "busyStatus") {
            options.busyStatus = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
        } else if (key == "maxWriteBytes") {
            options.maxWriteBytes = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
        } else if (key == "silent") {
            options.silent = Boolean(v, keyWhere);
        } else if (key == "getStatusFailure") {
            options.getStatusFailure = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
        } else if (key == "disconnectAfterWrites") {
            options.disconnectAfterWrites = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
        } else if (key == "disconnectStatus") {
            options.disconnectStatus = static_cast<uint32_t>(Unsigned(v, keyWhere, u32));
        } else if (key == "revealSecrets") {
            options.revealSecrets = Boolean(v, keyWhere);
        }
    }
}

} // namespace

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
        ReadState(*it, config.state);
    }
    if (auto it = root.find("options"); it != root.end()) {
        ReadOptions(*it, config.options);
    }
    return config;
}

SimConfig LoadSimConfig(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("simulator config: cannot open \"" + path + "\"");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseSimConfig(text.str());
}

std::string SimConfigToJson(const SimConfig& config) {
    const PrinterState& s = config.state;
    json bluetooth = json::object();
    for (const auto& [code, value] : s.bluetoothItems) {
        bluetooth[std::string(1, static_cast<char>(code))] = ByteStringToJson(value);
    }
    json customValues = json::object();
    for (const auto& [number, value] : s.customValues) {
        customValues[std::to_string(number)] = value;
    }
    const SimOptions& o = config.options;
    json root = {
        {"state",
         {{"interfaceSelection", s.interfaceSelection},
          {"customValues", customValues},
          {"usbClass", s.usbClass},
          {"baudRate", s.baudRate},
          {"serialItem2", s.serialItem2},
          {"serialItem3", s.serialItem3},
          {"serialItem4", s.serialItem4},
          {"bluetooth", bluetooth},
          {"interfaceInfoO", {s.interfaceInfoO.first, s.interfaceInfoO.second}},
          {"interfaceInfoP", {s.interfaceInfoP.first, s.interfaceInfoP.second}},
          {"userSettingMode", s.userSettingMode},
          {"realtimeMode", s.realtimeMode}}},
        {"options",
         {{"replyDelayMs", static_cast<double>(o.replyDelay.count()) / 1000.0},
          {"readWaitsForReply", o.readWaitsForReply},
          {"itemAPartSize", o.itemAPartSize},
          {"chunkSize", o.chunkSize},
          {"staleBytes", json(o.staleBytes)},
          {"busyWrites", o.busyWrites},
          {"busyStatus", o.busyStatus},
          {"maxWriteBytes", o.maxWriteBytes},
          {"silent", o.silent},
          {"getStatusFailure", o.getStatusFailure},
          {"disconnectAfterWrites", o.disconnectAfterWrites},
          {"disconnectStatus", o.disconnectStatus},
          {"revealSecrets", o.revealSecrets}}},
    };
    return root.dump(2);
}

} // namespace prnif::sim
