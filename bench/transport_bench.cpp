// The host transports under the library: a read of all twelve items (what
// `prnif show` does) over TCP loopback and over a pseudo-terminal, against the
// simulated printer served with a 2 ms reply delay. The floor is 2 ms per
// exchange; each case is reported as its ratio to that floor.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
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

// What a read of all twelve items sends, command by command, and how many
// reply bytes each command brings.
struct BareCommand {
    ByteString bytes;
    size_t replyBytes = 0;
};

std::vector<BareCommand> ShowCommands() {
    prnif::sim::CSimulatedPrinter printer;
    int32_t result = 0;
    const RecordedExchange recorded = Record(printer, ShowAll, &result);
    std::vector<BareCommand> commands;
    for (const TransportEvent& event : recorded.events) {
        if (event.call == TransportEvent::Call::Write) {
            commands.push_back({event.bytes, 0});
        } else if (event.call == TransportEvent::Call::Read && !commands.empty()) {
            commands.back().replyBytes += event.bytes.size();
        }
    }
    return commands;
}

// The line itself, with nothing of prnif on it: a plain loop writes each
// command and reads until its known number of reply bytes is in. What this
// takes over the floor is the kernel's and the simulator's share of every
// exchange on this machine, which no transport can go below.
class CBareLine {
public:
    explicit CBareLine(int fd) : fd(fd) {}
    CBareLine(const CBareLine&) = delete;
    CBareLine& operator=(const CBareLine&) = delete;
    ~CBareLine() { ::close(fd); }

    static std::unique_ptr<CBareLine> Tcp(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            throw std::runtime_error("bare line: cannot connect to the simulator");
        }
        return std::make_unique<CBareLine>(fd);
    }

    static std::unique_ptr<CBareLine> Terminal(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (fd < 0 || ::tcgetattr(fd, &settings) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            throw std::runtime_error("bare line: cannot open " + path);
        }
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B115200);
        ::tcsetattr(fd, TCSANOW, &settings);
        return std::make_unique<CBareLine>(fd);
    }

    // False when the simulator answered short or not within a second.
    bool Exchange(const BareCommand& command) {
        if (::write(fd, command.bytes.data(), command.bytes.size()) != static_cast<ssize_t>(command.bytes.size())) {
            return false;
        }
        uint8_t buffer[512];
        for (size_t got = 0; got < command.replyBytes;) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0) {
                return false;
            }
            const ssize_t part = ::read(fd, buffer, sizeof buffer);
            if (part <= 0) {
                return false;
            }
            got += static_cast<size_t>(part);
        }
        return true;
    }

private:
    int fd;
};

enum class Line { Tcp, Pty };
enum class Reading {
    // The transports as the prnif tool opens them: Read waits for the reply.
    Waiting,
    // Read answers 0x80000003 until data is there (no reply time-out).
    NoDataUntilThere,
    // Waiting, with a shorter grace period after a reply's closing NUL than the
    // transports' 5 ms: shows what that grace costs per exchange.
    WaitingShortGrace,
    // No library and no transport: the same commands and replies by a plain
    // loop on the descriptor (CBareLine).
    Bare,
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
        if (reading == Reading::Bare) {
            const std::vector<BareCommand> commands = ShowCommands();
            const std::unique_ptr<CBareLine> bare =
                line == Line::Tcp ? CBareLine::Tcp(tcp->Port()) : CBareLine::Terminal(pty->Path());
            for (auto _ : state) {
                for (const BareCommand& command : commands) {
                    if (!bare->Exchange(command)) {
                        state.SkipWithError("the simulator did not answer the bare line");
                        break;
                    }
                }
            }
        } else {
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
        }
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
        {"tcp_bare", Line::Tcp, Reading::Bare, 0, 0},
        {"pty_bare", Line::Pty, Reading::Bare, 0, 0},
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
                                    : c.reading == Reading::Bare  ? "bare loop on the line, no prnif (reference)"
                                    : c.reading == Reading::NoDataUntilThere
                                        ? "0x80000003 until data is there"
                                        : "waits, " + std::to_string(c.graceMs) + " ms grace after the closing NUL";
        std::printf("%-14s %-44s %10.1f %10.2f %8.2f\n", c.name.c_str(), reading.c_str(), seconds * 1e3,
                    seconds * 1e3 / static_cast<double>(exchanges), seconds / floor);
        if (c.target > 0) {
            goals.push_back({"transport_" + c.name, seconds / floor, c.target});
        }
    }
    // What the transports and the library add to the line's own time.
    for (const std::string line : {"tcp", "pty"}) {
        const double tool = results.MedianSeconds("show/" + line);
        const double bare = results.MedianSeconds("show/" + line + "_bare");
        if (tool > 0 && bare > 0) {
            std::printf("%s: as the tool opens it %.3f x the bare line (%.2f ms per exchange more)\n", line.c_str(),
                        tool / bare, (tool - bare) * 1e3 / static_cast<double>(exchanges));
        }
    }
    std::printf("\n");
    PrintGoals(goals);
    return complete ? 0 : 1;
}
