// prnif: reads and changes a receipt printer's communication-interface settings
// over a serial port, a network printer's TCP port, a device file or the
// built-in simulated printer.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/interruption.h"
#include "transports/transport_schemes.h"

using namespace prnif::cli;

namespace {

// Exactly one command per run: a second command name on the line (`prnif show
// baud-rate set baud-rate=1200`, `prnif find export x.json`) is a usage error
// before anything is sent, never a second command run after the first. CLI11
// takes a command name it knows as that command even where the first one
// takes free words (show's ITEMs, find's TARGET), so no item or target can
// be meant by it; the check walks nested commands too (`bt-security show set`).
void RequireOneCommand(const CLI::App& app) {
    const std::vector<CLI::App*> named = app.get_subcommands();
    if (named.size() > 1) {
        std::string names;
        for (const CLI::App* command : named) {
            names += (names.empty() ? "`" : ", `") + command->get_name() + "`";
        }
        throw CUsageError("one command per run, but the line names " + std::to_string(named.size()) + ": " + names +
                          "; run them one after the other");
    }
    if (named.size() == 1) {
        RequireOneCommand(*named.front());
    }
}

} // namespace

int main(int argc, char** argv) {
    // First of all, so that a stop request in the tool's first milliseconds is
    // recorded like any later one instead of ending the process by the signal.
    const CInterruptHandlers stopHandlers;
    PrepareConsole();
    CLI::App app{"prnif: read and change a receipt printer's communication-interface settings",
                 HelpInPlatformTerms().program};
    app.fallthrough();
    // The same options on every platform: on Windows, CLI11 would otherwise also
    // take /NAME for --NAME, and a file named from the drive's root (/prn.json)
    // would be refused as an unknown option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("prnif ") + PRNIF_VERSION);

    GlobalOptions global;
    app.add_option("--port", global.ports,
                   "Connection: " + prnif::TransportHelpText() +
                       ". Without it, the built-in simulated printer. check and apply take it more than once, for "
                       "several printers.")
        ->allow_extra_args(false);
    app.add_flag("--trace", global.trace, "Print every byte written and read, in hex with a time stamp, on stderr");
    app.add_flag("--reveal", global.reveal, "Show the Bluetooth security items in the clear");
    app.add_flag("--no-progress", global.noProgress, "Never draw the progress bar");
    app.add_option("--timeout", global.timeoutMs,
                   "Milliseconds the printer may take to answer, counted from the command, whatever arrives "
                   "meanwhile (for a raw `command`, from its last byte); every exchange of every command ends after "
                   "it (a printer that does not answer is reported about 100 ms later), and a reply that pauses "
                   "inside is waited for until its end within it")
        ->check(CLI::Range(1, 60000));
    app.add_option("--connect-timeout", global.connectTimeoutMs, "Milliseconds to connect to a TCP printer")
        ->check(CLI::Range(1, 60000));
    // Runs once the whole line is parsed, before the named command's callback.
    app.parse_complete_callback([&app, &global] {
        RequireOneCommand(app);
        TakePorts(app, global);
    });

    AddShowCommand(app, global);
    AddSetCommand(app, global);
    AddBtSecurityCommand(app, global);
    AddBtItemCommand(app, global);
    AddModeCommand(app, global);
    AddSettingModeCommand(app, global);
    AddCommandCommand(app, global);
    AddSimCommand(app, global);
    AddExportCommand(app, global);
    AddCheckAndApplyCommands(app, global);
    AddFindCommand(app, global);
    AddServeCommand(app, global);
    try {
        AddExitCodeFooters(app);
    } catch (const std::logic_error& error) {
        // A command added without its exit codes: every test of the tool stops here.
        std::fprintf(stderr, "prnif: %s\n", error.what());
        return kExitFailure;
    }
    app.footer(app.get_footer() + HelpInPlatformTerms().examples +
               "\nExit status: each command's --help says what its codes mean (0 is success, 2 bad arguments)");

    // With --json anywhere on the line the run prints exactly one JSON document
    // on stdout, whatever happens: found here, before the line is parsed, so
    // that a line CLI11 refuses gets its error object too.
    const bool json = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string(arg) == "--json"; });
    const auto report = [json](const Failure& failure) {
        std::fprintf(stderr, "prnif: %s\n", failure.message.c_str());
        if (failure.helpHint) {
            std::fprintf(stderr, "Run with --help for more information.\n");
        }
        if (json) {
            PrintJsonDocument(ErrorDocument(failure));
        }
        return failure.exitCode;
    };
    try {
        // CLI11 takes the arguments after the program name, last one first.
        std::vector<std::string> arguments = Utf8Arguments(argc, argv);
        arguments.erase(arguments.begin(), arguments.begin() + std::min<size_t>(1, arguments.size()));
        if (json) {
            // --json belongs to the command, but may be written anywhere on the
            // line (`prnif --json show`): it is handed to the command, last.
            arguments.erase(std::remove(arguments.begin(), arguments.end(), "--json"), arguments.end());
            arguments.push_back("--json");
        }
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            if (!json) {
                return app.exit(error); // --help, --version
            }
            // Asked for with --json: the text as the run's one document.
            std::ostringstream text;
            app.exit(error, text, text);
            const bool version = dynamic_cast<const CLI::CallForVersion*>(&error) != nullptr;
            std::string shown = text.str();
            if (version && !shown.empty() && shown.back() == '\n') {
                shown.pop_back();
            }
            PrintJsonDocument(nlohmann::ordered_json{{version ? "version" : "help", shown}});
            return 0;
        }
        return report({kExitUsage, error.what(), "arguments", std::nullopt, {}, nlohmann::json::array(), true});
    } catch (...) {
        return report(FailureOf(std::current_exception(), InterruptFlag().load()));
    }
    if (!global.exitCode) {
        std::fprintf(stderr, "%s", app.help().c_str());
        return report({kExitUsage,
                       "name a command, e.g. `prnif show`",
                       "arguments",
                       std::nullopt,
                       {},
                       nlohmann::json::array(),
                       false});
    }
    return *global.exitCode;
}
