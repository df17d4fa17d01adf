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
#include "transports/serial_line.h"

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
        throw CUsageError(std::string(problems.front().row->name) + " " + problems.front().message +
                          ForceHint(problems.front().forceable));
    }
    return wanted;
}

// After a new line speed: the address that reaches the printer next, for a
// serial port, and for a terminal written as a device file (which keeps its
// own rate).
void ReconnectHint(const GlobalOptions& options, int rate) {
    if (!options.address) {
        return;
    }
    if (const auto* serial = std::get_if<SerialAddress>(&*options.address)) {
        SerialAddress next = *serial;
        next.baudRate = rate;
        std::fprintf(stderr, "prnif: the printer's serial line now runs at %d baud; connect again with --port %s\n",
                     rate, FormatTransportAddress(TransportAddress{next}).c_str());
    } else if (const auto* device = std::get_if<DeviceAddress>(&*options.address)) {
        try {
            const int present = CurrentLineRate(device->path);
            std::fprintf(stderr,
                         "prnif: the printer's serial line now runs at %d baud; %s keeps the terminal at its present "
                         "rate (%d): connect again with --port serial:%s?baud=%d\n",
                         rate, options.port.c_str(), present, device->path.c_str(), rate);
        } catch (const std::exception&) {
            // Not a terminal (a USB printer device): its rate is no concern of the host's.
        }
    }
}

int RunSet(const GlobalOptions& options, const SetArgs& args) {
    const core::DesiredItems wanted = Wanted(args);
    CSession session(options);
    core::SessionResult written;
    const int code = WriteItems(session, wanted, &written);
    // A new baud rate on the line the tool talks over: the next connection
    // must use it.
    for (const core::DesiredItem& desired : wanted) {
        const core::ItemOutcome* outcome = nullptr;
        for (const core::ItemOutcome& item : written.items) {
            outcome = item.name == desired.row->name ? &item : outcome;
        }
        if (desired.row->standardRates && outcome != nullptr && outcome->state == core::ItemState::Written) {
            ReconnectHint(options, static_cast<int>(std::get<int64_t>(desired.value)));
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
