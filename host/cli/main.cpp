// prnif: reads and changes a receipt printer's communication-interface settings
// over a serial port, a network printer's TCP port, a device file or the
// built-in simulated printer.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/interruption.h"

using namespace prnif::cli;

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"prnif: read and change a receipt printer's communication-interface settings"};
    app.fallthrough();
    app.set_version_flag("--version", std::string("prnif ") + PRNIF_VERSION);

    GlobalOptions global;
    app.add_option("--port", global.ports,
                   "Connection: serial:DEVICE[?baud=N&bits=8&parity=none&stop=1&flow=none|rtscts|xonxoff], "
                   "tcp:HOST[:PORT] (9100 by default), dev:PATH, sim[:FILE.json], or auto: the one printer "
                   "found on this machine's serial ports and USB printer devices. Without it, the built-in "
                   "simulated printer. check and apply take it more than once, for several printers.")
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
    app.parse_complete_callback([&app, &global] { TakePorts(app, global); });

    AddShowCommand(app, global);
    AddSetCommand(app, global);
    AddBtSecurityCommand(app, global);
    AddBtItemCommand(app, global);
    AddModeCommand(app, global);
    AddSettingModeCommand(app, global);
    AddCommandCommand(app, global);
    AddSimCommand(app, global);
    AddSettingsCommands(app, global);
    AddFindCommand(app, global);
#ifdef PRNIF_WITH_SERVE
    AddServeCommand(app, global); // host/web; not in a Windows build
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    } catch (const CUsageError& error) {
        std::fprintf(stderr, "prnif: %s\nRun with --help for more information.\n", error.what());
        return kExitUsage;
    } catch (const CInterrupted& error) {
        std::fprintf(stderr, "prnif: %s\n", error.what());
        return kExitInterrupted;
    } catch (const CConnectFailure& error) {
        std::fprintf(stderr, "prnif: %s\n", error.what());
        return kExitConnect;
    } catch (const CResultFailure& error) {
        std::fprintf(stderr, "prnif: %s\n", error.what());
        return ExitCodeForResult(error.code);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "prnif: %s\n", error.what());
        return kExitFailure;
    }
    if (!global.exitCode) {
        std::fprintf(stderr, "%s", app.help().c_str());
        std::fprintf(stderr, "prnif: name a command, e.g. `prnif show`\n");
        return kExitUsage;
    }
    return *global.exitCode;
}
