// `prnif show`: reads the interface settings item by item and prints a table
// or JSON. Each item is its own read, so every failure is reported with the
// item it belongs to.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/items.h"
#include "cli/values.h"
#include "common/hex_text.h"
#include "prnif/prnif_messages.h"
#include "settings/settings_values.h"

namespace prnif::cli {
namespace {

// Item B read as the printer holds it: the record read turns its 0x1F
// separator into ',', so a literal comma could not be told from it.
int32_t ReadItemB(PrnifHandle handle, std::string& bytes) {
    uint8_t buffer[256] = {};
    uint32_t length = 0;
    const int32_t result = GetBluetoothIFSetting(handle, 'B', buffer, sizeof buffer, &length);
    if (result == PRNIF_OK) {
        bytes.assign(reinterpret_cast<const char*>(buffer), std::min<uint32_t>(length, sizeof buffer));
    }
    return result;
}

// True when a text's bytes do not survive as JSON text: not UTF-8, or holding
// control characters (item B's 0x1F separators are shown as ',').
bool NeedsHex(const std::string& bytes, bool itemB) {
    const bool control = std::any_of(bytes.begin(), bytes.end(), [itemB](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && !(itemB && byte == 0x1F)) || byte == 0x7F;
    });
    return control || !settings::IsUtf8(bytes);
}

std::string ItemNames() {
    std::string names;
    for (const ItemInfo& item : InterfaceItems()) {
        names += std::string(names.empty() ? "" : ", ") + item.name;
    }
    return names;
}

// Item B in the table: its escaped form in quotes, as `set bt-item-b=` takes
// it back. Bytes outside printable ASCII are shown as \xNN, which the
// escaped form never holds (its backslash comes only before ',' or '\\').
std::string ShowItemB(const std::string& bytes) {
    std::string text = "\"";
    for (const char c : settings::EncodeItemBText(bytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            text += c;
        } else {
            char cell[8];
            std::snprintf(cell, sizeof cell, "\\x%02X", byte);
            text += cell;
        }
    }
    return text + "\"";
}

} // namespace

void AddShowCommand(CLI::App& app, GlobalOptions& global) {
    auto args = std::make_shared<ShowArgs>();
    CLI::App* show = app.add_subcommand("show", "Read interface settings (all twelve by default) and print them. "
                                                "bt-item-b shows ',' for its 0x1F separator, \\, for a comma and "
                                                "\\\\ for a backslash, the form `set bt-item-b=` writes back. "
                                                "Items: " +
                                                    ItemNames());
    show->add_option("ITEM", args->items, "Items to read");
    show->add_flag("--json", args->json, "Print JSON instead of a table");
    show->add_option("--info-variant", args->infoVariant, "Which interface-information request: 0 or 1")
        ->check(CLI::Range(0, 1));
    OnRun(*show, global, [args](const GlobalOptions& options) { return RunShow(options, *args); });
}

int RunShow(const GlobalOptions& options, const ShowArgs& args) {
    std::vector<const ItemInfo*> wanted;
    if (args.items.empty()) {
        for (const ItemInfo& item : InterfaceItems()) {
            wanted.push_back(&item);
        }
    } else {
        uint32_t mask = 0;
        for (const std::string& name : args.items) {
            const ItemInfo* item = FindItem(name);
            if (item == nullptr) {
                throw CUsageError("unknown item \"" + name + "\" (see `prnif show --help` for the names)");
            }
            mask |= item->maskBit;
        }
        // Read in the library's own order, each item once.
        for (const ItemInfo& item : InterfaceItems()) {
            if (mask & item.maskBit) {
                wanted.push_back(&item);
            }
        }
    }

    CSession session(options);
    struct Row {
        const ItemInfo* item;
        int32_t result;
        CommunicationIFSettings settings;
        bool incomplete = false; // the answer did not end with its NUL
        std::string itemB;       // item B's exact bytes
    };
    std::vector<Row> rows;
    bool anyAnswered = false;
    bool stopped = false;
    int index = 0;
    for (const ItemInfo* item : wanted) {
        Row row{item, PRNIF_OK, {}, {}, {}};
        if (stopped) {
            row.result = 0; // not read
        } else {
            session.Progress().Step(item->name, index, static_cast<int>(wanted.size()));
            row.settings.selectMask = item->maskBit;
            row.result = session.Explain(
                item->maskBit == PRNIF_SEL_BT_ITEM_B
                    ? ReadItemB(session.Handle(), row.itemB)
                    : GetCommunicationInterfaceSetting(session.Handle(), &row.settings, args.infoVariant));
            // The library reports a reply cut before its NUL as a request it
            // cannot form or a malformed reply; the raw answer tells which.
            const std::vector<uint8_t>& reply = session.Guard().LastReply();
            row.incomplete = row.result != PRNIF_OK && !reply.empty() && reply.back() != 0x00;
            anyAnswered = anyAnswered || row.result == PRNIF_OK;
            // A lost connection ends the walk; so does a printer that has
            // answered nothing at all, rather than costing every item its
            // full reply time. A printer that answers some items and not
            // others keeps being asked.
            stopped = row.result == PRNIF_ERR_CONNECTION || (row.result == PRNIF_ERR_NO_REPLY && !anyAnswered);
        }
        rows.push_back(row);
        ++index;
    }
    session.Progress().Finish();

    int failures = 0;
    int32_t lastFailure = PRNIF_OK;
    for (const Row& row : rows) {
        if (row.result != PRNIF_OK) {
            ++failures;
            if (row.result != 0) {
                lastFailure = row.result;
            }
        }
    }
    if (args.json) {
        // Keys in the table's order; texts whose bytes JSON text cannot carry
        // also get their exact bytes under "hex".
        nlohmann::ordered_json items = nlohmann::ordered_json::object();
        nlohmann::ordered_json hex = nlohmann::ordered_json::object();
        nlohmann::ordered_json failed = nlohmann::ordered_json::object();
        for (const Row& row : rows) {
            if (row.result == PRNIF_OK) {
                const bool itemB = row.item->maskBit == PRNIF_SEL_BT_ITEM_B;
                if (itemB) {
                    items[row.item->name] = settings::EncodeItemBText(row.itemB);
                } else {
                    items[row.item->name] = ItemJson(*row.item, row.settings);
                }
                if (row.item->kind == ItemKind::Text) {
                    const std::string bytes = itemB ? row.itemB : ItemJson(*row.item, row.settings).get<std::string>();
                    if (NeedsHex(bytes, itemB)) {
                        hex[row.item->name] = Hex(Bytes(bytes.begin(), bytes.end()));
                    }
                }
            } else if (row.result == 0) {
                failed[row.item->name] = {{"result", nullptr}, {"message", "not read"}};
            } else {
                failed[row.item->name] = {
                    {"result", row.result},
                    {"message", row.incomplete ? "the printer's answer was incomplete (it ended before its NUL)"
                                               : PrnifResultMessage(row.result)}};
            }
        }
        nlohmann::ordered_json out = {{"items", items}};
        if (!hex.empty()) {
            out["hex"] = hex;
        }
        if (!failed.empty()) {
            out["failed"] = failed;
        }
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    } else {
        std::vector<std::pair<std::string, std::string>> cells;
        int width = 5;
        for (const Row& row : rows) {
            std::string value;
            std::string meaning = row.item->meaning;
            if (row.result == PRNIF_OK && row.item->maskBit == PRNIF_SEL_BT_ITEM_B) {
                value = ShowItemB(row.itemB);
            } else if (row.result == PRNIF_OK) {
                value = ShowItem(*row.item, row.settings);
            } else if (row.result == 0) {
                value = "(not read)";
            } else {
                value = "error " + std::to_string(row.result);
                meaning = row.incomplete ? "the printer's answer was incomplete (it ended before its NUL)"
                                         : PrnifResultMessage(row.result);
            }
            width = std::max(width, static_cast<int>(value.size()));
            cells.emplace_back(value, meaning);
        }
        std::printf("%-20s %-*s  %s\n", "ITEM", width, "VALUE", "MEANING");
        for (size_t i = 0; i < rows.size(); ++i) {
            std::printf("%-20s %-*s  %s\n", rows[i].item->name, width, cells[i].first.c_str(), cells[i].second.c_str());
        }
    }
    std::fflush(stdout);
    if (failures > 0) {
        std::fprintf(stderr, "prnif: show: %d of %zu items not read; last %s\n", failures, rows.size(),
                     DescribeResult(lastFailure).c_str());
        // A printer that answered nothing at all is a no-reply.
        return !anyAnswered && lastFailure == PRNIF_ERR_NO_REPLY ? kExitNoReply : kExitFailure;
    }
    return 0;
}

} // namespace prnif::cli
