// `prnif set ITEM=VALUE...`: the values take the settings file's forms and
// rules, and go through the host core's one write path: every item given is
// written, one library call each, in one user setting mode session in write
// order (the items that can cut the connection last), so that every outcome
// says which items were written and which not.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/write_report.h"
#include "core/apply.h"

namespace prnif::cli {
namespace {

struct SetArgs {
    std::vector<std::string> assignments;
    bool force = false;
};

// Checks every ITEM=VALUE and every write rule; throws CUsageError before
// anything is sent.
core::DesiredItems Wanted(const SetArgs& args) {
    if (args.assignments.empty()) {
        throw CUsageError("set needs at least one ITEM=VALUE");
    }
    core::DesiredItems wanted;
    for (const std::string& assignment : args.assignments) {
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw CUsageError("\"" + assignment + "\" is not of the form ITEM=VALUE");
        }
        const std::string name = assignment.substr(0, equals);
        const core::ItemRow* row = core::FindItem(name);
        if (row == nullptr || row->record != core::Record::Interface) {
            throw CUsageError("unknown item \"" + name + "\" (see `prnif show --help` for the names)");
        }
        if (row->ReadOnly()) {
            throw CUsageError(std::string(row->name) + " is read only");
        }
        const core::ParsedValue parsed = core::ValueFromText(*row, assignment.substr(equals + 1));
        if (!parsed.value) {
            throw CUsageError(std::string(row->name) + " " + parsed.error);
        }
        if (core::IsEmptyValue(*row, *parsed.value)) {
            throw CUsageError(std::string(row->name) + " " + core::EmptyValueRule(*row));
        }
        wanted.push_back({row, *parsed.value});
    }
    const std::vector<core::PlanProblem> problems = core::CheckPlan(wanted, {args.force, true});
    if (!problems.empty()) {
        throw CUsageError(std::string(problems.front().row->name) + " " + problems.front().message);
    }
    return wanted;
}

int RunSet(const GlobalOptions& options, const SetArgs& args) {
    const core::DesiredItems wanted = Wanted(args);
    CSession session(options);
    core::ApplyOptions apply;
    apply.compare = false;
    apply.verify = false;
    apply.sessionStep = session.BarStep();
    const core::ApplyReport report = core::Apply(session.Link(), wanted, apply);
    session.Progress().Finish();
    const int code = PrintWriteReport(*report.session);
    // A new baud rate on the line the tool talks over: the next connection
    // must use it.
    for (const core::ItemOutcome& item : report.session->items) {
        const core::ItemRow* row = core::FindItem(item.name);
        auto* serial = options.address ? std::get_if<SerialAddress>(&*options.address) : nullptr;
        if (row != nullptr && row->standardRates && item.state == core::ItemState::Written && serial != nullptr) {
            for (const core::DesiredItem& desired : wanted) {
                if (desired.row == row) {
                    SerialAddress next = *serial;
                    next.baudRate = static_cast<int>(std::get<int64_t>(desired.value));
                    std::fprintf(stderr,
                                 "prnif: the printer's serial line now runs at %d baud; connect again with --port %s\n",
                                 next.baudRate, FormatTransportAddress(TransportAddress{next}).c_str());
                }
            }
        }
    }
    return code;
}

} // namespace

void AddSetCommand(CLI::App& app, GlobalOptions& global) {
    auto args = std::make_shared<SetArgs>();
    CLI::App* set = app.add_subcommand(
        "set", "Write settings: " + core::ItemNames(core::Record::Interface, true) +
                   ". Values take the settings file's forms (docs/settings-file.md): numbers in decimal or 0x hex, "
                   "one character or 0xNN for a byte, texts as they are; in bt-item-b a ',' is written as the "
                   "printer's 0x1F separator, \\, is a comma and \\\\ a backslash, so a value `show` prints writes "
                   "the same bytes back");
    set->add_option("ITEM=VALUE", args->assignments, "Assignments")->required();
    set->add_flag("--force", args->force, "Write a baud rate that is not one of the standard rates");
    OnRun(*set, global, [args](const GlobalOptions& options) { return RunSet(options, *args); });
}

} // namespace prnif::cli
