// prnif: reads and changes a receipt printer's communication-interface settings
// over a serial port, a network printer's TCP port, a device file or the
// built-in simulated printer.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/console.h"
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
                   "Milliseconds the printer may take to answer, counted from the command or its last byte; every "
                   "exchange of every command ends after it (a printer that does not answer is reported about "
                   "100 ms later), and a reply that pauses inside is waited for until its end within it")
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
    app.footer(app.get_footer() + HelpInPlatformTerms().examples);

    // With --json anywhere on the line, a failure is also a JSON object on stdout.
    const bool json = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string(arg) == "--json"; });
    const auto fail = [json](int code, const std::string& message, const std::string& stage,
                             std::optional<int32_t> result) {
        std::fprintf(stderr, "prnif: %s\n", message.c_str());
        if (json) {
            const nlohmann::json error = {{"error",
                                           {{"result", result ? nlohmann::json(*result) : nlohmann::json(nullptr)},
                                            {"message", message},
                                            {"stage", stage}}}};
            std::printf("%s\n", error.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        }
        return code;
    };
    try {
        // CLI11 takes the arguments after the program name, last one first.
        std::vector<std::string> arguments = Utf8Arguments(argc, argv);
        arguments.erase(arguments.begin(), arguments.begin() + std::min<size_t>(1, arguments.size()));
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help, --version
        }
        fail(kExitUsage, error.what(), "arguments", std::nullopt);
        std::fprintf(stderr, "Run with --help for more information.\n");
        return kExitUsage;
    } catch (const CFileError& error) {
        // The command line was right: the help has nothing to add.
        if (error.shownAsJson) {
            std::fprintf(stderr, "prnif: %s\n", error.what());
            return kExitUsage;
        }
        return fail(kExitUsage, error.what(), "arguments", std::nullopt);
    } catch (const CUsageError& error) {
        fail(kExitUsage, error.what(), "arguments", std::nullopt);
        std::fprintf(stderr, "Run with --help for more information.\n");
        return kExitUsage;
    } catch (const CInterrupted& error) {
        return fail(kExitInterrupted, error.what(), "interrupted", std::nullopt);
    } catch (const CConnectFailure& error) {
        // A connect that a stop request cut short is an interruption, not a
        // printer that cannot be reached.
        if (InterruptFlag().load()) {
            return fail(kExitInterrupted, std::string(error.what()) + " (interrupted by " + InterruptSignalName() + ")",
                        "interrupted", std::nullopt);
        }
        return fail(kExitConnect, error.what(), "connecting", std::nullopt);
    } catch (const CResultFailure& error) {
        return fail(ExitCodeForResult(error.code), error.what() + std::string(ReplyTimeHint(error.code)), error.stage,
                    error.code);
    } catch (const std::exception& error) {
        return fail(kExitFailure, error.what(), "running", std::nullopt);
    }
    if (!global.exitCode) {
        std::fprintf(stderr, "%s", app.help().c_str());
        std::fprintf(stderr, "prnif: name a command, e.g. `prnif show`\n");
        return kExitUsage;
    }
    return *global.exitCode;
}
