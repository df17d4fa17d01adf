// The host transports under the library: a read of all twelve items (what
// `prnif show` does) over TCP loopback and over a pseudo-terminal, against the
// simulated printer served with a 2 ms reply delay. The floor is 2 ms per
// exchange; each case is reported as its ratio to that floor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "recorded_exchange.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"
#include "transports/open_transport.h"

namespace {

constexpr double kReplyDelaySeconds = 0.002;
// A reply of a known form ends at its last byte: as the tool opens them, the
// transports add at most a tenth to the printer's own time. Polling for the
// reply (no reply time-out) is held to the older, looser bound.
constexpr double kWaitingTarget = 1.1;
constexpr double kPollingTarget = 1.5;

prnif::sim::SimOptions DelayedPrinter() {
    prnif::sim::SimOptions options;
    options.replyDelay = std::chrono::microseconds(2000);
    return options;
}

int32_t ShowAll(PrnifHandle handle) {
    CommunicationIFSettings record{};
    record.selectMask = PRNIF_SEL_ALL;
    return GetCommunicationInterfaceSetting(handle, &record, 0);
}

// Number of replies a read of all twelve items takes from the simulated
// printer: one per item, item 'A' one per part.
size_t ShowExchanges() {
    prnif::sim::CSimulatedPrinter printer;
    int32_t result = 0;
    return Record(printer, ShowAll, &result).ReplyCount();
}

enum class Line { Tcp, Pty };
enum class Reading {
    // The transports as the prnif tool opens them: Read waits for the reply.
    Waiting,
    // Read answers 0x80000003 until data is there (no reply time-out).
    NoDataUntilThere,
    // Waiting, with a shorter grace period after a reply's closing NUL than the
    // transports' 5 ms: shows what that grace costs per exchange.
    WaitingShortGrace,
};

std::unique_ptr<prnif::CTransportBase> Open(const std::string& address, Reading reading, int graceMs) {
    prnif::OpenOptions options;
    if (reading == Reading::NoDataUntilThere) {
        options.replyTimeout = prnif::Milliseconds{0};
    }
    std::unique_ptr<prnif::CTransportBase> transport = prnif::OpenTransport(address, options);
    if (reading == Reading::WaitingShortGrace) {
        if (auto* stream = dynamic_cast<prnif::CStreamTransport*>(transport.get())) {
            prnif::ReadTiming timing = stream->Timing();
            timing.endGrace = prnif::Milliseconds{graceMs};
            stream->SetTiming(timing);
        }
    }
    return transport;
}

void Show(benchmark::State& state, Line line, Reading reading, int graceMs) {
    prnif::sim::CSimulatedPrinter printer(prnif::sim::DefaultState(), DelayedPrinter());
    std::atomic<bool> stop{false};
    std::unique_ptr<prnif::sim::CSimTcpServer> tcp;
    std::unique_ptr<prnif::sim::CSimPtyServer> pty;
    std::thread server;
    std::string address;
    try {
        if (line == Line::Tcp) {
            tcp = std::make_unique<prnif::sim::CSimTcpServer>("127.0.0.1", 0);
            address = "tcp:127.0.0.1:" + std::to_string(tcp->Port());
            server = std::thread([&] { tcp->Run(printer, stop); });
        } else {
            pty = std::make_unique<prnif::sim::CSimPtyServer>();
            address = "serial:" + pty->Path() + "?baud=115200";
            server = std::thread([&] { pty->Run(printer, stop); });
        }
        std::unique_ptr<prnif::CTransportBase> transport = Open(address, reading, graceMs);
        PrnifHandle handle = Initialize(transport.get());
        for (auto _ : state) {
            const int32_t result = ShowAll(handle);
            if (result != PRNIF_OK) {
                state.SkipWithError(("show returned " + std::to_string(result)).c_str());
                break;
            }
        }
        Finalize(&handle);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    stop = true;
    if (server.joinable()) {
        server.join();
    }
}

struct Case {
    std::string name;
    Line line;
    Reading reading;
    int graceMs;
    double target; // 0: reported, no goal
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases{
        {"tcp", Line::Tcp, Reading::Waiting, 0, kWaitingTarget},
        {"pty", Line::Pty, Reading::Waiting, 0, kWaitingTarget},
        {"tcp_nodata", Line::Tcp, Reading::NoDataUntilThere, 0, kPollingTarget},
        {"pty_nodata", Line::Pty, Reading::NoDataUntilThere, 0, kPollingTarget},
        {"tcp_grace1", Line::Tcp, Reading::WaitingShortGrace, 1, 0},
        {"pty_grace1", Line::Pty, Reading::WaitingShortGrace, 1, 0},
        {"tcp_grace0", Line::Tcp, Reading::WaitingShortGrace, 0, 0},
        {"pty_grace0", Line::Pty, Reading::WaitingShortGrace, 0, 0},
    };
    return cases;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = TakeFlag(&argc, argv, "quick");
    const std::string rawOutput = TakeOption(&argc, argv, "raw-output");
    for (const Case& c : Cases()) {
        // A run of the polling cases takes a tenth of a second per exchange.
        const bool slow = c.reading == Reading::NoDataUntilThere;
        const int repetitions = quick ? (slow ? 1 : 3) : (slow ? 3 : 10);
        const Case* which = &c;
        benchmark::RegisterBenchmark(
            ("show/" + c.name).c_str(),
            [which](benchmark::State& state) { Show(state, which->line, which->reading, which->graceMs); })
            ->Iterations(slow ? 1 : 3)
            ->Repetitions(repetitions)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }

    CCollectingReporter results(rawOutput.empty());
    if (!RunRegisteredBenchmarks(&argc, argv, rawOutput, results)) {
        return 1;
    }

    const size_t exchanges = ShowExchanges();
    const double floor = static_cast<double>(exchanges) * kReplyDelaySeconds;
    std::printf("\nTransports: read of all twelve items, %zu exchanges, floor %.1f ms (2 ms per exchange)\n", exchanges,
                floor * 1e3);
    std::printf("%-14s %-44s %10s %10s %8s\n", "case", "reading", "ms/show", "ms/exch", "ratio");
    std::vector<Goal> goals;
    bool complete = true;
    for (const Case& c : Cases()) {
        const double seconds = results.MedianSeconds("show/" + c.name);
        complete = complete && seconds > 0;
        const std::string reading = c.reading == Reading::Waiting ? "waits for the reply (as the tool opens it)"
                                    : c.reading == Reading::NoDataUntilThere
                                        ? "0x80000003 until data is there"
                                        : "waits, " + std::to_string(c.graceMs) + " ms grace after the closing NUL";
        std::printf("%-14s %-44s %10.1f %10.2f %8.2f\n", c.name.c_str(), reading.c_str(), seconds * 1e3,
                    seconds * 1e3 / static_cast<double>(exchanges), seconds / floor);
        if (c.target > 0) {
            goals.push_back({"transport_" + c.name, seconds / floor, c.target});
        }
    }
    std::printf("\n");
    PrintGoals(goals);
    return complete ? 0 : 1;
}
