// `prnif show`: reads the interface settings item by item and prints a table
// or JSON. Each item is its own read, so every failure is reported with the
// item it belongs to.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "common/hex_text.h"
#include "common/text_table.h"
#include "core/apply.h"
#include "core/item_io.h"
#include "prnif/prnif_messages.h"

namespace prnif::cli {
namespace {

struct ShowArgs {
    std::vector<std::string> items; // empty: every interface item
    bool json = false;
    int infoVariant = 0; // which interface-information request (0 or 1)
};

// One item of the table: its value, or why it has none.
struct Row {
    const core::ItemRow* item;
    int32_t result = PRNIF_OK; // 0: not read
    std::optional<core::Value> value;
    std::string failure; // the message for a failed read
};

// The items asked for, in the library's own order, each once.
std::vector<const core::ItemRow*> Wanted(const ShowArgs& args) {
    const std::vector<const core::ItemRow*> all = core::RecordItems(core::Record::Interface);
    if (args.items.empty()) {
        return all;
    }
    std::vector<const core::ItemRow*> named;
    for (const std::string& name : args.items) {
        const core::ItemRow* row = core::FindItem(name);
        if (row == nullptr || row->record != core::Record::Interface) {
            throw CUsageError("unknown item \"" + name + "\" (see `prnif show --help` for the names)");
        }
        named.push_back(row);
    }
    std::vector<const core::ItemRow*> wanted;
    std::copy_if(all.begin(), all.end(), std::back_inserter(wanted), [&named](const core::ItemRow* row) {
        return std::find(named.begin(), named.end(), row) != named.end();
    });
    return wanted;
}

// Reads every row; the walk's rules (a lost line or a printer that answers
// nothing ends it) are the core's.
std::vector<Row> Read(CSession& session, const std::vector<const core::ItemRow*>& wanted, int infoVariant) {
    std::vector<Row> rows;
    core::CItemReader reader(session.Link(), infoVariant);
    bool anyAnswered = false;
    bool stopped = false;
    int index = 0;
    for (const core::ItemRow* item : wanted) {
        Row row{item, 0, std::nullopt, "not read"};
        if (!stopped) {
            session.Progress().Step(item->name, index, static_cast<int>(wanted.size()));
            core::Value value;
            std::string detail;
            row.result = session.Explain(reader.Read(*item, value, &detail));
            if (row.result == PRNIF_OK) {
                row.value = value;
            } else {
                // The guard's refusal of the reply's form, else what the reader
                // says a failed read really met.
                const std::string refused = session.Guard().ReplyFault();
                row.failure = !refused.empty() ? refused : !detail.empty() ? detail : PrnifResultMessage(row.result);
            }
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
    return rows;
}

void PrintJson(const std::vector<Row>& rows) {
    // Keys in the table's order; texts whose bytes JSON text cannot carry
    // also get their exact bytes under "hex".
    nlohmann::ordered_json items = nlohmann::ordered_json::object();
    nlohmann::ordered_json hex = nlohmann::ordered_json::object();
    nlohmann::ordered_json failed = nlohmann::ordered_json::object();
    nlohmann::ordered_json outOfRange = nlohmann::ordered_json::object();
    for (const Row& row : rows) {
        // A value outside its item's range is reported apart, never as a
        // plain value a script could take for the printer's setting.
        if (row.value) {
            if (const std::string why = core::OutOfRange(*row.item, *row.value); !why.empty()) {
                outOfRange[row.item->name] = {{"value", std::get<int64_t>(*row.value)}, {"message", why}};
                continue;
            }
        }
        if (row.value) {
            items[row.item->name] = nlohmann::ordered_json::parse(
                core::ShowJson(*row.item, *row.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            if (row.item->kind == core::ValueKind::Text) {
                const std::string& bytes = std::get<std::string>(*row.value);
                if (core::NeedsHex(*row.item, bytes)) {
                    hex[row.item->name] = Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
                }
            }
        } else {
            failed[row.item->name] = {
                {"result", row.result == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(row.result)},
                {"message", row.failure}};
        }
    }
    nlohmann::ordered_json out = {{"items", items}};
    if (!hex.empty()) {
        out["hex"] = hex;
    }
    if (!outOfRange.empty()) {
        out["outOfRange"] = outOfRange;
    }
    if (!failed.empty()) {
        out["failed"] = failed;
    }
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// Fitted to the terminal's width (or COLUMNS): the meaning column wraps into
// what the value column leaves, and is left out below the width that gives it
// a readable line (what an item is, the help says too; why a read failed
// stays, under its row). A long value (a text of the printer's) wraps within
// its column, never cut. On a pipe each item keeps its one line.
void PrintTable(const std::vector<Row>& rows) {
    CTextTable table({{"ITEM", Wrap::Exact, 0, 8, false},
                      {"VALUE", Wrap::Exact, 40, 16, false},
                      {"MEANING", Wrap::Words, 0, 20, true}});
    for (const Row& row : rows) {
        std::string value;
        std::string meaning = row.item->meaning;
        bool failed = false;
        if (row.value) {
            value = core::ShowCell(*row.item, *row.value);
            if (const std::string why = core::OutOfRange(*row.item, *row.value); !why.empty()) {
                meaning = why;
            }
        } else if (row.result == 0) {
            value = "(not read)";
        } else {
            value = "error " + std::to_string(row.result);
            meaning = row.failure;
            failed = true;
        }
        // A failure's message stays on a narrow terminal, under its row.
        table.AddRow({row.item->name, value, meaning}, {false, false, failed});
    }
    std::fputs(table.Render(StdoutTableWidth()).c_str(), stdout);
}

// 0, or after failed reads the failure's exit code: a printer that answered
// nothing at all is a no-reply.
int ExitCode(const std::vector<Row>& rows) {
    int failures = 0;
    int32_t lastFailure = PRNIF_OK;
    bool anyAnswered = false;
    for (const Row& row : rows) {
        anyAnswered = anyAnswered || row.value.has_value();
        if (!row.value) {
            ++failures;
            lastFailure = row.result != 0 ? row.result : lastFailure;
        }
    }
    if (failures == 0) {
        return 0;
    }
    std::fprintf(stderr, "prnif: show: %d of %zu items not read; last %s%s\n", failures, rows.size(),
                 DescribeResult(lastFailure).c_str(), ReplyTimeHint(lastFailure));
    return !anyAnswered && lastFailure == PRNIF_ERR_NO_REPLY ? kExitNoReply : kExitFailure;
}

int RunShow(const GlobalOptions& options, const ShowArgs& args) {
    const std::vector<const core::ItemRow*> wanted = Wanted(args);
    CSession session(options);
    const std::vector<Row> rows = Read(session, wanted, args.infoVariant);
    if (args.json) {
        PrintJson(rows);
    } else {
        PrintTable(rows);
    }
    std::fflush(stdout);
    return ExitCode(rows);
}

} // namespace

void AddShowCommand(CLI::App& app, GlobalOptions& global) {
    auto args = std::make_shared<ShowArgs>();
    CLI::App* show = app.add_subcommand("show", "Read interface settings (all of them by default) and print them. "
                                                "bt-item-b shows ',' for its 0x1F separator, \\, for a comma and "
                                                "\\\\ for a backslash, the form `set bt-item-b=` writes back. "
                                                "Items: " +
                                                    core::ItemNames(core::Record::Interface));
    show->add_option("ITEM", args->items, "Items to read");
    show->add_flag("--json", args->json, "Print JSON instead of a table");
    show->add_option("--info-variant", args->infoVariant, "Which interface-information request: 0 or 1")
        ->check(CLI::Range(0, 1));
    OnRun(*show, global, [args](const GlobalOptions& options) { return RunShow(options, *args); });
}

} // namespace prnif::cli
