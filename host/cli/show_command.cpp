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
#include "prnif/prnif_messages.h"

namespace prnif::cli {
namespace {

std::string ItemNames() {
    std::string names;
    for (const ItemInfo& item : InterfaceItems()) {
        names += std::string(names.empty() ? "" : ", ") + item.name;
    }
    return names;
}

} // namespace

void AddShowCommand(CLI::App& app, GlobalOptions& global) {
    auto args = std::make_shared<ShowArgs>();
    CLI::App* show = app.add_subcommand("show", "Read interface settings (all twelve by default) and print them. "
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
    };
    std::vector<Row> rows;
    bool anyAnswered = false;
    bool stopped = false;
    int index = 0;
    for (const ItemInfo* item : wanted) {
        Row row{item, PRNIF_OK, {}};
        if (stopped) {
            row.result = 0; // not read
        } else {
            session.Progress().Step(item->name, index, static_cast<int>(wanted.size()));
            row.settings.selectMask = item->maskBit;
            row.result =
                session.Explain(GetCommunicationInterfaceSetting(session.Handle(), &row.settings, args.infoVariant));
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
        nlohmann::json items = nlohmann::json::object();
        nlohmann::json failed = nlohmann::json::object();
        for (const Row& row : rows) {
            if (row.result == PRNIF_OK) {
                items[row.item->name] = ItemJson(*row.item, row.settings);
            } else if (row.result == 0) {
                failed[row.item->name] = {{"result", nullptr}, {"message", "not read"}};
            } else {
                failed[row.item->name] = {
                    {"result", row.result},
                    {"message", row.incomplete ? "the printer's answer was incomplete (it ended before its NUL)"
                                               : PrnifResultMessage(row.result)}};
            }
        }
        nlohmann::json out = {{"items", items}};
        if (!failed.empty()) {
            out["failed"] = failed;
        }
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        std::vector<std::pair<std::string, std::string>> cells;
        int width = 5;
        for (const Row& row : rows) {
            std::string value;
            std::string meaning = row.item->meaning;
            if (row.result == PRNIF_OK) {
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
