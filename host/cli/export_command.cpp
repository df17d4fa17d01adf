// `prnif export`: every item of one printer read into a settings file. The
// whole text is written under a temporary name and renamed into place, so a
// failed export never leaves half a file; a file with secrets is created
// readable by its owner only.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/file_names.h"
#include "cli/interruption.h"
#include "cli/session.h"
#include "common/os_support.h"
#include "core/apply.h"
#include "settings/export_document.h"

namespace prnif::cli {
namespace {

struct ExportArgs {
    std::string file;            // where to write ("-" or empty: stdout)
    bool includeSecrets = false; // the security items too
    bool json = false;           // with a FILE: what was written as JSON on stdout
};

// export FILE --json: where the file went and which items it holds or lacks,
// by name only (never a value, so never a secret).
nlohmann::ordered_json ExportReport(const std::string& file, const std::string& port, bool secrets,
                                    const core::PrinterReading& reading) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const core::ReadItemValue& value : reading.values) {
        items.push_back(value.row->name);
    }
    nlohmann::ordered_json notRead = nlohmann::ordered_json::object();
    for (const auto& [name, failure] : reading.failures) {
        notRead[name] = {
            {"result", failure.result == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(failure.result)},
            {"message", failure.message}};
    }
    return {{"file", file}, {"port", port}, {"secretsIncluded", secrets}, {"items", items}, {"notRead", notRead}};
}

int RunExport(const GlobalOptions& options, const ExportArgs& args) {
    // Installed before the session, so that a stop during the reads ends the export.
    const CInterruptHandlers handlers;
    CSession session(options);
    core::ReadOptions read;
    read.progress = [&session](const core::ProgressEvent& event) {
        session.Progress().Step(std::string(event.phase) + " " + event.item, event.done, event.total);
    };
    const core::PrinterReading reading = core::ReadItems(session.Link(), core::ExportItems(args.includeSecrets), read);
    session.Progress().Finish();
    if (InterruptFlag().load()) {
        throw CInterrupted("export interrupted by " + InterruptSignalName() + "; no file written");
    }
    const std::string port = options.port.empty() ? "sim" : options.port;
    const nlohmann::ordered_json document =
        settings::ExportDocument(reading, {std::string("prnif ") + PRNIF_VERSION, port, {}});
    const std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (args.file.empty() || args.file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else {
        // A FILE that is this run's standard output (/dev/stdout) already
        // carries the settings file there as the run's one JSON document.
        const bool report = args.json && !IsStandardOutput(args.file);
        ReplaceFileAtomically(args.file, text, args.includeSecrets);
        if (report) {
            PrintJsonDocument(ExportReport(args.file, port, args.includeSecrets, reading));
        }
    }
    for (const auto& [name, failure] : reading.failures) {
        std::fprintf(stderr, "prnif: export: %s %s\n", name.c_str(), failure.message.c_str());
    }
    size_t outside = 0;
    for (const core::ReadItemValue& entry : reading.values) {
        if (const std::string why = core::OutOfRange(*entry.row, entry.value); !why.empty()) {
            std::fprintf(stderr, "prnif: export: %s not exported: %s\n", entry.row->name, why.c_str());
            ++outside;
        }
    }
    if (!reading.failures.empty() || outside > 0) {
        std::fprintf(stderr, "prnif: export: %zu items not read%s; the file holds the rest\n",
                     reading.failures.size() + outside, outside > 0 ? " or out of range" : "");
        return kExitFailure;
    }
    return 0;
}

} // namespace

void AddExportCommand(CLI::App& app, GlobalOptions& global) {
    auto args = std::make_shared<ExportArgs>();
    CLI::App* command = app.add_subcommand(
        "export", "Read every item into a settings file (docs/settings-file.md); the security items only with "
                  "--include-secrets");
    command->add_option("FILE", args->file, "Where to write it; - or nothing: standard output")
        ->check(UsableFileName());
    command->add_flag("--include-secrets", args->includeSecrets,
                      "Also the Bluetooth security items R to X (the file is made readable by you only)");
    command->add_flag("--json", args->json,
                      "With FILE: print {\"file\", \"port\", \"secretsIncluded\", \"items\", \"notRead\"} (item "
                      "names only); on standard output the settings file is the JSON document");
    OnRun(*command, global, [args](const GlobalOptions& options) { return RunExport(options, *args); });
}

} // namespace prnif::cli
