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
#include "cli/session.h"
#include "cli/values.h"
#include "cli/write_report.h"
#include "common/os_support.h"
#include "common/text_table.h"
#include "core/apply.h"
#include "core/item_io.h"
#include "transports/secret_scanners.h"

namespace prnif::cli {
namespace {

// Registers the two command groups and runs them against the printer through a CSession. User
// input is checked before the session is opened, so a usage error causes no printer traffic. The
// security commands work on the rows of the security record, while the single-item commands pass
// an item code and raw bytes to the library calls. Reads end in JSON or plain text, with masking
// applied at output; writes end in a write report whose result becomes the command's return value.
constexpr const char* kMasked = "******** (masked; --reveal shows it)";

// Codes 0x21 to 0x7E are shown as the character, so 0x41 gives "A"; a space (0x20) and the rest
// are shown in hex.
std::string ItemLabel(uint8_t code) {
    return code >= 0x21 && code <= 0x7E ? std::string(1, static_cast<char>(code)) : HexByte(code);
}

std::string JsonText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Keys are printed in the order they were added.
std::string Dump(const nlohmann::ordered_json& value) {
    // Item bytes need not be valid UTF-8. The replace handler substitutes U+FFFD for bad
    // sequences, where the default handler would throw.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

namespace {

uint8_t ParseItemCode(const std::string& text) {
    return ParseByteValue(text, "ITEM");
}

// All items are read before anything is printed. values[i] belongs to rows[i], which both output
// branches rely on.
int RunBtSecurityShow(const GlobalOptions& options, bool json) {
    CSession session(options);
    const std::vector<const core::ItemRow*> rows = core::RecordItems(core::Record::Security);
    core::CItemReader reader(session.Link());
    std::vector<core::Value> values;
    for (const core::ItemRow* row : rows) {
        core::Value value;
        session.Check(reader.Read(*row, value), "reading the Bluetooth security items");
        values.push_back(std::move(value));
    }
    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["masked"] = !options.reveal;
        for (size_t i = 0; i < rows.size(); ++i) {
            // A masked item keeps its key with a null value, so readers of the JSON find the same
            // keys either way.
            out[std::string(1, static_cast<char>(rows[i]->code))] =
                options.reveal ? nlohmann::ordered_json(core::ShowJson(*rows[i], values[i]))
                               : nlohmann::ordered_json(nullptr);
        }
        std::printf("%s\n", Dump(out).c_str());
    } else {
        CTextTable table({{"ITEM", Wrap::Exact, 0, 4, false}, {"VALUE", Wrap::Exact, 40, 8, false}});
        for (size_t i = 0; i < rows.size(); ++i) {
            table.AddRow({std::string(1, static_cast<char>(rows[i]->code)),
                          options.reveal ? core::ShowCell(*rows[i], values[i]) : std::string(kMasked)});
        }
        // The rendered table is kept in a named string so that it can be wiped once printed, as it
        // may hold revealed values.
        std::string text = table.Render(StdoutTableWidth());
        std::fputs(text.c_str(), stdout);
        WipeMemory(text.data(), text.size());
    }
    for (core::Value& value : values) {
        // get_if gives null for a value that is not a string, and such values are passed over.
        if (auto* text = std::get_if<std::string>(&value)) {
            WipeMemory(text->data(), text->size());
        }
    }
    return 0;
}

int RunBtSecuritySet(const GlobalOptions& options, const std::vector<std::string>& assignments) {
    if (assignments.empty()) {
        throw CUsageError("bt-security set needs at least one ITEM=VALUE (items R to X)");
    }
    core::DesiredItems wanted;
    for (const std::string& assignment : assignments) {
        // The '=' must be at index 1: "R=1" passes, "=1" gives 0, "RS=1" gives 2, and a missing
        // '=' gives npos. After this check assignment[0] and substr(2) are valid, even for "R=",
        // whose value is empty.
        const size_t equals = assignment.find('=');
        // Never echo the assignment itself: it carries a secret.
        if (equals != 1) {
            throw CUsageError("bt-security set takes ITEM=VALUE with ITEM one of R to X");
        }
        // Lower case is accepted, so "r=1" sets R. The cast to unsigned char is needed because
        // toupper is undefined for negative values other than EOF.
        const std::string key(1, static_cast<char>(std::toupper(static_cast<unsigned char>(assignment[0]))));
        const core::ItemRow* row = nullptr;
        for (const core::ItemRow* security : core::RecordItems(core::Record::Security)) {
            // Keeps a match once found; row stays null when the record has no such code.
            row = security->code == static_cast<uint8_t>(key[0]) ? security : row;
        }
        if (row == nullptr) {
            throw CUsageError("bt-security set takes the items R to X");
        }
        if (row->ReadOnly()) {
            throw CUsageError("item " + key + " is read only");
        }
        // Everything after the first '=' is the value, so "R==" passes on "=".
        const core::ParsedValue parsed = core::ValueFromText(*row, assignment.substr(2));
        if (!parsed.value) {
            throw CUsageError("the value of item " + key + " " + parsed.error);
        }
        wanted.push_back({row, *parsed.value});
    }
    // The assignments are also checked together as one plan, and the first problem found is the
    // one reported.
    const std::vector<core::PlanProblem> problems = core::CheckPlan(wanted, {false, true});
    if (!problems.empty()) {
        throw CUsageError("item " + std::string(problems.front().row->fileKey) + " " + problems.front().message);
    }
    CSession session(options);
    // The printer takes all seven items in one go: the write reads them,
    // changes the requested ones and writes them back.
    return WriteItems(session, wanted);
}

// Item A comes in parts; the library's raw read hands over one. The whole
// text is read the way the settings are, part after part, to the end of the
// transfer.
Bytes ReadWholeItemA(CSession& session) {
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BT_ITEM_A;
    // Taken before the read: afterwards the count would already include this reply.
    const uint64_t received = session.Guard().BytesReceived();
    const int32_t result = GetCommunicationInterfaceSetting(session.Handle(), &settings, 0);
    std::string seen;
    const int32_t explained = core::ExplainReadFailure(session.Guard(), result, received, true, false, seen);
    // A non-empty `seen` is a failure whatever the library returned, so it is tested before the
    // plain status.
    if (!seen.empty()) {
        session.Guard().TakeCut();
        throw CResultFailure("reading Bluetooth item A", explained, seen);
    }
    session.Check(result, "reading Bluetooth item A");
    // strnlen stops at the end of the field, so a text that fills it without a NUL is still read
    // within bounds.
    return Bytes(settings.btItemA, settings.btItemA + strnlen(settings.btItemA, sizeof settings.btItemA));
}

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
        // Retries once, and only for a length that is larger than the first buffer and at most
        // 65536. A reported 300, for example, leads to a second call with 300 bytes.
        if (result == PRNIF_ERR_OUTPUT_TOO_SMALL && length > buffer.size() && length <= 65536) {
            // The text is longer than the first buffer: ask again with room for it.
            buffer.assign(length, 0);
            result = GetBluetoothIFSetting(session.Handle(), code, buffer.data(), length, &length);
        }
        session.Check(result, "reading Bluetooth item " + ItemLabel(code));
        // Cuts off the unused zeros, so that the hex, the text and the length cover just the
        // item's data.
        buffer.resize(length);
        // A read that reports success can still be refused here. The secret flag depends on the
        // code alone, not on --reveal.
        if (const std::string seen = core::CheckTextReply(session.Guard(), code, length, IsSecretItem(code));
            !seen.empty()) {
            throw CResultFailure("reading Bluetooth item " + ItemLabel(code), PRNIF_ERR_MALFORMED_REPLY, seen);
        }
    }
    const uint32_t length = static_cast<uint32_t>(buffer.size());
    const bool masked = IsSecretItem(code) && !options.reveal;
    if (json) {
        nlohmann::ordered_json out = {{"item", ItemLabel(code)}, {"length", length}, {"masked", masked}};
        // When masked, hex and text are null rather than absent; the item and its length are still
        // given.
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
    // The one name is given to the session up front and again to its single write step.
    core::CSettingModeSession mode(session.Link(), {name}, session.BarStep());
    const core::SessionResult result = mode.Execute([&] {
        mode.Write({name}, "writing Bluetooth item " + ItemLabel(code), [&] {
            return SetBluetoothIFSetting(session.Handle(), code, data.data(), static_cast<uint32_t>(data.size()));
        });
    });
    // Ends the progress display before the report is printed.
    session.Progress().Finish();
    return PrintWriteReport(result);
}

} // namespace

void AddBtSecurityCommand(CLI::App& app, GlobalOptions& global) {
    struct Args {
        bool json = false;
        std::vector<std::string> assignments;
    };
    // The options write into this struct during parsing, after this function has returned. The
    // callbacks' shared_ptr copies keep it alive until then.
    auto args = std::make_shared<Args>();
    CLI::App* security = app.add_subcommand("bt-security", "Bluetooth security items Q to X (masked unless --reveal)");
    // Exactly one of show and set must be given.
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
    // get and set both bind args->code, which works because require_subcommand(1) lets just one of
    // them be chosen.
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

} // namespace prnif::cli
