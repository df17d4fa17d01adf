// `prnif bt-security show|set` and `prnif bt-item get|set`. The security items
// 'Q' to 'X' are secrets: their values are masked unless --reveal is given.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/setting_mode_session.h"
#include "cli/values.h"
#include "common/os_support.h"
#include "transports/secret_scanners.h"

namespace prnif::cli {
namespace {

constexpr const char* kMasked = "******** (masked; --reveal shows it)";

// Offsets of the one-byte security items 'R' to 'X' in the record.
uint8_t& SecurityByte(BluetoothSecuritySettings& s, uint8_t code) {
    uint8_t* fields[] = {&s.btItemR, &s.btItemS, &s.btItemT, &s.btItemU, &s.btItemV, &s.btItemW, &s.btItemX};
    return *fields[code - 'R'];
}

std::string ItemLabel(uint8_t code) {
    return code >= 0x21 && code <= 0x7E ? std::string(1, static_cast<char>(code)) : HexByte(code);
}

std::string JsonText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Keys are printed in the order they were added.
std::string Dump(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

uint8_t ParseItemCode(const std::string& text) {
    return ParseByteValue(text, "ITEM");
}

void AddBtSecurityCommand(CLI::App& app, GlobalOptions& global) {
    struct Args {
        bool json = false;
        std::vector<std::string> assignments;
    };
    auto args = std::make_shared<Args>();
    CLI::App* security = app.add_subcommand("bt-security", "Bluetooth security items Q to X (masked unless --reveal)");
    security->require_subcommand(1);
    CLI::App* show = security->add_subcommand("show", "Read the security items Q to X");
    show->add_flag("--json", args->json, "Print JSON");
    OnRun(*show, global, [args](const GlobalOptions& options) { return RunBtSecurityShow(options, args->json); });
    CLI::App* set = security->add_subcommand("set", "Write security items R to X (one character or 0xNN each)");
    set->add_option("ITEM=VALUE", args->assignments, "Assignments, e.g. R=1")->required();
    OnRun(*set, global, [args](const GlobalOptions& options) { return RunBtSecuritySet(options, args->assignments); });
}

void AddBtItemCommand(CLI::App& app, GlobalOptions& global) {
    struct Args {
        std::string code;
        std::vector<std::string> hex;
        bool json = false;
    };
    auto args = std::make_shared<Args>();
    CLI::App* btItem = app.add_subcommand("bt-item", "Read or write one Bluetooth item as raw bytes");
    btItem->require_subcommand(1);
    CLI::App* get = btItem->add_subcommand("get", "Read an item's text");
    get->add_option("ITEM", args->code, "Item code: one character (1, A, Q) or 0xNN")->required();
    get->add_flag("--json", args->json, "Print JSON");
    OnRun(*get, global, [args](const GlobalOptions& options) { return RunBtItemGet(options, args->code, args->json); });
    CLI::App* set = btItem->add_subcommand("set", "Write an item from hex bytes");
    set->add_option("ITEM", args->code, "Item code: one character (1, A, Q) or 0xNN")->required();
    set->add_option("HEX", args->hex, "The data as hex bytes, e.g. 41 42")->required();
    OnRun(*set, global, [args](const GlobalOptions& options) { return RunBtItemSet(options, args->code, args->hex); });
}

int RunBtSecurityShow(const GlobalOptions& options, bool json) {
    CSession session(options);
    BluetoothSecuritySettings security{};
    session.Check(GetBluetoothSecurtySettings(session.Handle(), &security), "reading the Bluetooth security items");
    const Bytes itemQ(security.btItemQ, security.btItemQ + strnlen(security.btItemQ, sizeof security.btItemQ));
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["masked"] = !options.reveal;
        out["Q"] = options.reveal ? nlohmann::ordered_json(JsonText(itemQ)) : nlohmann::ordered_json(nullptr);
        for (uint8_t code = 'R'; code <= 'X'; ++code) {
            const uint8_t value = SecurityByte(security, code);
            out[std::string(1, static_cast<char>(code))] =
                options.reveal ? nlohmann::ordered_json(std::string(1, static_cast<char>(value)))
                               : nlohmann::ordered_json(nullptr);
        }
        std::printf("%s\n", Dump(out).c_str());
        WipeMemory(&security, sizeof security);
        return 0;
    }
    std::printf("%-6s %s\n", "ITEM", "VALUE");
    std::printf("%-6s %s\n", "Q", options.reveal ? QuotedText(itemQ).c_str() : kMasked);
    for (uint8_t code = 'R'; code <= 'X'; ++code) {
        const std::string value = ShowByte(SecurityByte(security, code));
        std::printf("%-6c %s\n", code, options.reveal ? value.c_str() : kMasked);
    }
    WipeMemory(&security, sizeof security);
    return 0;
}

int RunBtSecuritySet(const GlobalOptions& options, const std::vector<std::string>& assignments) {
    if (assignments.empty()) {
        throw CUsageError("bt-security set needs at least one ITEM=VALUE (items R to X)");
    }
    std::map<uint8_t, uint8_t> changes;
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        // Never echo the assignment itself: it carries a secret.
        if (equals != 1) {
            throw CUsageError("bt-security set takes ITEM=VALUE with ITEM one of R to X");
        }
        const uint8_t code = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(assignment[0])));
        if (code == 'Q') {
            throw CUsageError("item Q is read only");
        }
        if (code < 'R' || code > 'X') {
            throw CUsageError("bt-security set takes the items R to X");
        }
        if (changes.count(code) != 0) {
            throw CUsageError(std::string("item ") + static_cast<char>(code) + " is given twice");
        }
        const std::string value = assignment.substr(2);
        if (!(value.size() == 1 || (value.size() == 4 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') &&
                                    std::isxdigit(static_cast<unsigned char>(value[2])) &&
                                    std::isxdigit(static_cast<unsigned char>(value[3]))))) {
            throw CUsageError(std::string("the value of item ") + static_cast<char>(code) +
                              " must be one character or a byte written 0xNN");
        }
        changes[code] = ParseByteValue(value, std::string("item ") + static_cast<char>(code));
    }
    CSession session(options);
    // The printer takes all seven items in one go: read them, change the
    // requested ones, write them back.
    BluetoothSecuritySettings security{};
    session.Check(GetBluetoothSecurtySettings(session.Handle(), &security), "reading the Bluetooth security items");
    std::vector<std::string> names;
    for (const auto& [code, value] : changes) {
        SecurityByte(security, code) = value;
        names.emplace_back(1, static_cast<char>(code));
    }
    CSettingModeSession mode(session, names);
    const int code = mode.Run([&] {
        mode.Write(names, "writing the Bluetooth security items",
                   [&] { return SetBluetoothSecurtySettings(session.Handle(), &security); });
    });
    // The record held every security item: wipe it where the compiler cannot drop the wipe.
    WipeMemory(&security, sizeof security);
    return code;
}

namespace {

// Item A comes in parts; the library's raw read hands over one. The whole
// text is read the way the settings are, part after part, to the end of the
// transfer.
Bytes ReadWholeItemA(CSession& session) {
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BT_ITEM_A;
    session.Check(GetCommunicationInterfaceSetting(session.Handle(), &settings, 0), "reading Bluetooth item A");
    return Bytes(settings.btItemA, settings.btItemA + strnlen(settings.btItemA, sizeof settings.btItemA));
}

// The library hands over the text between a 3-byte header and the last byte
// without looking at either: the reply must be '7' 'J' CODE, the text, NUL,
// and nothing more.
void CheckItemReply(CSession& session, uint8_t code, size_t textLength, bool secret) {
    const CExchangeGuard& guard = session.Guard();
    const std::vector<uint8_t>& reply = guard.LastReply();
    const bool whole = !guard.LastReplyCut() && reply.size() == textLength + 4;
    if (whole && reply[0] == 0x37 && reply[1] == 0x4A && reply[2] == code && reply.back() == 0x00) {
        return;
    }
    std::string seen = std::to_string(reply.size()) + (guard.LastReplyCut() ? "+" : "") + " bytes";
    if (!secret) {
        seen += ", starting " + Hex(Bytes(reply.begin(), reply.begin() + std::min<size_t>(reply.size(), 16)));
    }
    throw CResultFailure("reading Bluetooth item " + ItemLabel(code), PRNIF_ERR_MALFORMED_REPLY,
                         "the answer is not the item's reply 37 4A " + HexByte(code).substr(2) + " TEXT 00: " + seen);
}

} // namespace

int RunBtItemGet(const GlobalOptions& options, const std::string& itemText, bool json) {
    const uint8_t code = ParseItemCode(itemText);
    CSession session(options);
    Bytes buffer;
    if (code == 'A') {
        buffer = ReadWholeItemA(session);
    } else {
        buffer.assign(256, 0);
        uint32_t length = 0;
        int32_t result =
            GetBluetoothIFSetting(session.Handle(), code, buffer.data(), static_cast<uint32_t>(buffer.size()), &length);
        if (result == PRNIF_ERR_OUTPUT_TOO_SMALL && length > buffer.size() && length <= 65536) {
            // The text is longer than the first buffer: ask again with room for it.
            buffer.assign(length, 0);
            result = GetBluetoothIFSetting(session.Handle(), code, buffer.data(), length, &length);
        }
        session.Check(result, "reading Bluetooth item " + ItemLabel(code));
        buffer.resize(length);
        CheckItemReply(session, code, length, IsSecretItem(code));
    }
    const uint32_t length = static_cast<uint32_t>(buffer.size());
    const bool masked = IsSecretItem(code) && !options.reveal;
    if (json) {
        nlohmann::ordered_json out = {{"item", ItemLabel(code)}, {"length", length}, {"masked", masked}};
        out["hex"] = masked ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Hex(buffer));
        out["text"] = masked ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(JsonText(buffer));
        std::printf("%s\n", Dump(out).c_str());
    } else if (masked) {
        std::printf("item %s: %s\n", ItemLabel(code).c_str(), kMasked);
    } else {
        std::printf("item %s: %s  %s\n", ItemLabel(code).c_str(), Hex(buffer).c_str(), QuotedText(buffer).c_str());
    }
    return 0;
}

int RunBtItemSet(const GlobalOptions& options, const std::string& itemText, const std::vector<std::string>& hex) {
    const uint8_t code = ParseItemCode(itemText);
    const Bytes data = ParseHex(hex, "the item's data");
    if (data.empty()) {
        throw CUsageError("bt-item set needs the item's data as hex bytes, e.g. 41 42");
    }
    if (data.size() > 65533) {
        throw CUsageError("bt-item set takes at most 65533 data bytes");
    }
    CSession session(options);
    const std::string name = "item " + ItemLabel(code) + " (" + std::to_string(data.size()) + " bytes)";
    CSettingModeSession mode(session, {name});
    return mode.Run([&] {
        mode.Write(name, "writing Bluetooth item " + ItemLabel(code), [&] {
            return SetBluetoothIFSetting(session.Handle(), code, data.data(), static_cast<uint32_t>(data.size()));
        });
    });
}

} // namespace prnif::cli
