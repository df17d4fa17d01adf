// `prnif sim --listen tcp:HOST:PORT --count N`: a fleet of simulated printers
// for tests and measurements, each with its own state and its own port, each
// served on its own thread. The addresses are printed first, one per line.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/sim_fleet.h"
#include "common/number_text.h"
#include "common/os_support.h"
#include "sim/sim_server.h"

namespace prnif::cli {
namespace {

// Builds one configuration per simulated printer, pairs each printer with a TCP server, prints the
// addresses on stdout, then runs each server on its own thread and waits for them all. The
// configurations are finished before the first server is made, so a bad state file ends the
// command before any address is printed. The threads share this one flag: the signal handler sets
// it and each server's Run is given it.
std::atomic<bool> fleetStop{false};

// Does nothing but set the flag, because a signal handler may not lock, allocate or print.
extern "C" void RequestFleetStop(int) {
    fleetStop.store(true);
}

nlohmann::json ReadJson(const std::string& path, const std::string& what) {
    std::ifstream in(FilePath(path));
    if (!in) {
        throw CUsageError(what + ": cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error& error) {
        throw CUsageError(what + ": " + path + " is not JSON: " + error.what());
    }
}

// Printer K's configuration: the --state file with its --printer-state file
// merged over it (RFC 7386: a key replaces, null removes, objects merge).
std::vector<sim::SimConfig> FleetConfigs(const SimArgs& args) {
    const nlohmann::json base = args.stateFile.empty() ? nlohmann::json::object() : ReadJson(args.stateFile, "--state");
    // Each printer gets its own copy of the base document, so a patch for one leaves the others
    // unchanged.
    std::vector<nlohmann::json> documents(static_cast<size_t>(args.count), base);
    for (const std::string& entry : args.printerStates) {
        // The split is at the first '=', so the file name may itself contain one.
        const size_t equals = entry.find('=');
        const auto number =
            equals == std::string::npos
                ? std::nullopt
                : ParseUnsignedIn(entry.substr(0, equals), 1, static_cast<uint64_t>(args.count), NumberForm::Decimal);
        // With a count of 3, "2=b.json" goes on to patch documents[1], while "0=b.json",
        // "4=b.json" and an entry without '=' all stop here. The index below relies on this check.
        if (!number) {
            throw CUsageError("--printer-state takes K=FILE.json with K from 1 to " + std::to_string(args.count) +
                              ", not \"" + entry + "\"");
        }
        // Entries naming the same K are merged in list order, so the later file wins where both
        // set a key.
        documents[*number - 1].merge_patch(ReadJson(entry.substr(equals + 1), "--printer-state"));
    }
    std::vector<sim::SimConfig> configs;
    for (size_t i = 0; i < documents.size(); ++i) {
        try {
            configs.push_back(sim::ParseSimConfig(documents[i].dump()));
        } catch (const std::exception& error) {
            throw CUsageError("printer " + std::to_string(i + 1) + ": " + error.what());
        }
        configs.back().options.revealSecrets = args.reveal;
    }
    return configs;
}

} // namespace

int RunSimFleet(const SimArgs& args, const std::string& host, uint16_t firstPort) {
    // The last port used is firstPort + count - 1: from 65530, 6 printers end at 65535 and pass, 7
    // are refused. Port 0 needs no check, as every server is then given 0 and reports its port
    // through Port().
    if (firstPort != 0 && firstPort + args.count - 1 > 65535) {
        throw CUsageError("sim: ports " + std::to_string(firstPort) + " and up leave no room for " +
                          std::to_string(args.count) + " printers");
    }
    const std::vector<sim::SimConfig> configs = FleetConfigs(args);
    std::vector<std::unique_ptr<sim::CSimulatedPrinter>> printers;
    std::vector<std::unique_ptr<sim::CSimTcpServer>> servers;
    // A colon means an IPv6 address, which is printed in brackets to keep its colons apart from
    // the port's: "::1" becomes "tcp:[::1]:PORT".
    const bool v6 = host.find(':') != std::string::npos;
    std::string addresses;
    for (size_t i = 0; i < configs.size(); ++i) {
        printers.push_back(std::make_unique<sim::CSimulatedPrinter>(configs[i]));
        servers.push_back(
            std::make_unique<sim::CSimTcpServer>(host, static_cast<uint16_t>(firstPort == 0 ? 0 : firstPort + i)));
        addresses += "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(servers.back()->Port()) + "\n";
        if (args.log) {
            // "sim[3] <- enter user setting mode": one log, each line with its printer.
            const std::string prefix = "sim[" + std::to_string(i + 1) + "] ";
            printers.back()->SetLogSink(
                [prefix](const std::string& line) { std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str()); });
        }
    }
    std::fputs(addresses.c_str(), stdout);
    // A piped stdout is fully buffered, so without the flush a reader could wait for the addresses
    // as long as the servers run.
    std::fflush(stdout);
    std::fprintf(stderr, "prnif: %d simulated printers, one per address above; Ctrl-C stops them\n", args.count);

    CatchStopRequests(RequestFleetStop);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < servers.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The printers and
        // servers are captured by reference, so the threads must be joined before this function
        // returns.
        threads.emplace_back([&, i] {
            const std::string prefix = "sim[" + std::to_string(i + 1) + "] ";
            servers[i]->Run(*printers[i], fleetStop, [&args, prefix](const std::string& note) {
                if (args.log) {
                    std::fprintf(stderr, "%s%s\n", prefix.c_str(), note.c_str());
                }
            });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}

} // namespace prnif::cli
