// `prnif sim`: serves the simulated printer to other programs on a TCP port
// (loopback unless a host is named) or a pseudo-terminal, until interrupted.
// The first line on stdout is the address clients use.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/file_names.h"
#include "cli/sim_fleet.h"
#include "cli/values.h"
#include "sim/sim_server.h"
#include "transports/serial_line.h"
#include "transports/transport_address.h"

namespace prnif::cli {
namespace {

// Shared by the signal handler, which sets it, and the server loops in RunSim, which get it by
// reference. It is atomic because the store can land at any point of a running loop.
std::atomic<bool> stopRequested{false};

// Does nothing but store to the flag, because very little is allowed inside a signal handler.
// Closing down and saving the state happen in RunSim, once the server's run call has returned.
extern "C" void RequestStop(int) {
    stopRequested.store(true);
}

// The defaults hold for a bare port: ParseListen then leaves the host at loopback, so other
// machines cannot connect unless a host is named.
struct ListenAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
};

// Empty text gives false, so a bare "tcp:" takes ParseListen's host-and-port path. The unsigned
// char parameter matters: std::isdigit is undefined for negative values, which a plain char can
// hold for bytes above 127.
bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// tcp:PORT, tcp:HOST:PORT or tcp:[V6]:PORT; port 0 picks a free one.
ListenAddress ParseListen(const std::string& text) {
    const std::string usage = "--listen takes tcp:PORT or tcp:HOST:PORT, not \"" + text + "\"";
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (text.rfind("tcp:", 0) != 0) {
        throw CUsageError(usage);
    }
    const std::string rest = text.substr(4);
    ListenAddress address;
    std::string portText = rest;
    if (!AllDigits(rest)) {
        HostAndPort split;
        try {
            split = SplitHostAndPort(rest);
        } catch (const CAddressError& error) {
            throw CUsageError(std::string("--listen: ") + error.what());
        }
        // Without brackets the port cannot be told from the address: in ::1:9100 the last group
        // could be either.
        if (!split.bracketed && split.host.find(':') != std::string::npos) {
            throw CUsageError("--listen: write an IPv6 address in brackets, as in tcp:[::1]:9100");
        }
        if (split.host.empty() || !split.port) {
            throw CUsageError(usage);
        }
        address.host = split.host;
        portText = *split.port;
    }
    // The bounds are exactly what uint16_t holds, so a number within them passes the cast
    // unchanged.
    address.port = static_cast<uint16_t>(ParseInteger(portText, 0, 65535, "--listen port"));
    return address;
}

// Declared ahead because the callback in AddSimCommand calls it; the definition follows in the
// reopened unnamed namespace, which is the same namespace within one source file.
int RunSim(const SimArgs& args);

} // namespace

void AddSimCommand(CLI::App& app, GlobalOptions& global) {
    // The options write into these fields during parsing, after this function has returned. Shared
    // ownership, held by the callback's copy of the pointer, keeps them alive until the command
    // runs.
    auto args = std::make_shared<SimArgs>();
    CLI::App* sim = app.add_subcommand("sim", "Serve a simulated printer to other programs");
    sim->add_option("--listen", args->listen, "tcp:PORT (loopback), tcp:HOST:PORT; port 0 picks one");
    sim->add_flag("--pty", args->pty, "Serve on a pseudo-terminal and print its path");
    sim->add_option("--state", args->stateFile, "Initial state and options (JSON)")->check(UsableFileName());
    sim->add_flag("--log", args->log, "Print the simulator's log on stderr");
    sim->add_option("--baud", args->baud,
                    "With --pty: a printer set to this baud rate; a client at another speed gets only the garbage "
                    "a line at the wrong speed produces");
    sim->add_option("--count", args->count,
                    "With --listen: serve this many printers, each with its own state, on "
                    "consecutive ports (port 0: any free ones); the addresses come first")
        ->check(CLI::Range(1, 1024));
    sim->add_option("--printer-state", args->printerStates,
                    "With --count: K=FILE.json, printer K's (from 1) changes to the --state file, merged key by key");
    sim->add_option("--save-state", args->saveState,
                    "When the server stops, write the printer's state (and the options it started with) to this "
                    "JSON file, which --state reads back (one printer: not with --count N or --printer-state)")
        ->check(UsableFileName());
    OnRun(*sim, global, [args](const GlobalOptions& options) {
        WarnIgnoredPort(options, "sim", "it serves a simulated printer of its own on --listen or --pty");
        args->reveal = options.reveal;
        return RunSim(*args);
    });
}

namespace {

// Checks how the options combine before it loads the state file or opens a server, so a usage
// error leaves nothing half started. A single printer is served here until a stop is requested;
// several go to RunSimFleet.
int RunSim(const SimArgs& args) {
    // Equal sides mean both or neither were given: --pty with an address compares true with true,
    // and no option at all compares false with false.
    if (args.pty == !args.listen.empty()) {
        throw CUsageError("sim needs exactly one of --listen tcp:[HOST:]PORT or --pty");
    }
    if (args.baud != 0 && !args.pty) {
        throw CUsageError("sim: --baud needs --pty");
    }
    if (args.baud != 0 && !IsSettableLineRate(args.baud)) {
        throw CUsageError("sim: --baud " + std::to_string(args.baud) + " is no rate a terminal can be set to");
    }
    const ListenAddress listen = args.pty ? ListenAddress{} : ParseListen(args.listen);
    // Printer-specific state files lead to the fleet even with a count of 1, since the code below
    // reads only --state.
    if (args.count > 1 || !args.printerStates.empty()) {
        if (args.pty) {
            throw CUsageError("sim: --count and --printer-state need --listen");
        }
        // One file holds one printer's state; several printers would need a
        // file each, and saving only one of them would lose the others silently.
        if (!args.saveState.empty()) {
            throw CUsageError("sim: --save-state saves one printer's state and cannot be used with --count " +
                              std::to_string(args.count) + " or --printer-state");
        }
        return RunSimFleet(args, listen.host, listen.port);
    }
    sim::SimConfig config;
    if (!args.stateFile.empty()) {
        config = sim::LoadSimConfig(args.stateFile);
    }
    // Copied before --reveal is applied, so that a saved file carries the options the simulator
    // was configured with and not this run's choice to reveal secrets.
    const sim::SimOptions startedWith = config.options;
    config.options.revealSecrets = args.reveal;
    if (args.baud != 0) {
        config.state.baudRate = static_cast<uint32_t>(args.baud);
    }
    sim::CSimulatedPrinter printer(config);
    if (args.log) {
        printer.SetLogSink([](const std::string& line) { std::fprintf(stderr, "sim %s\n", line.c_str()); });
    }
    // Installed before the address is printed: a script may send its signal as soon as it has read
    // that line, and the default action would end the process without saving the state.
    CatchStopRequests(RequestStop);
    if (args.pty) {
        sim::CSimPtyServer server;
        std::printf("%s\n", server.Path().c_str());
        // Output to a pipe is buffered, so without the flush a program waiting for the path would
        // not see it while the server runs.
        std::fflush(stdout);
        if (args.baud != 0) {
            std::fprintf(stderr,
                         "prnif: simulated printer set to %d bit/s on %s (use --port serial:%s?baud=%d); Ctrl-C "
                         "stops it\n",
                         args.baud, server.Path().c_str(), server.Path().c_str(), args.baud);
            server.RunAtRate(printer, args.baud, stopRequested, false, [&](const std::string& note) {
                if (args.log) {
                    std::fprintf(stderr, "sim %s\n", note.c_str());
                }
            });
        } else {
            std::fprintf(stderr, "prnif: simulated printer on %s (use --port serial:%s or dev:%s); Ctrl-C stops it\n",
                         server.Path().c_str(), server.Path().c_str(), server.Path().c_str());
            server.Run(printer, stopRequested);
        }
    } else {
        sim::CSimTcpServer server(listen.host, listen.port);
        const bool v6 = listen.host.find(':') != std::string::npos;
        // Uses the server's port, not the requested one, because port 0 is replaced by a real
        // number. An IPv6 host gets its brackets back: ::1 with port 9100 becomes tcp:[::1]:9100,
        // a form ParseListen accepts too.
        const std::string address =
            "tcp:" + (v6 ? "[" + listen.host + "]" : listen.host) + ":" + std::to_string(server.Port());
        std::printf("%s\n", address.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "prnif: simulated printer on %s (use --port %s); Ctrl-C stops it\n", address.c_str(),
                     address.c_str());
        server.Run(printer, stopRequested, [&](const std::string& note) {
            if (args.log) {
                std::fprintf(stderr, "sim %s\n", note.c_str());
            }
        });
    }
    // Reached only when the server has returned normally; an exception from it skips the save. The
    // state is taken from the printer at this point, after serving, and paired with the options
    // copied earlier.
    if (!args.saveState.empty()) {
        sim::SaveSimConfig(args.saveState, sim::SimConfig{printer.State(), startedWith});
    }
    return 0;
}

} // namespace

} // namespace prnif::cli
