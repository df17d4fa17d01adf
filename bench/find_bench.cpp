// Finding printers: speed detection over a pseudo-terminal against the
// simulated printer set to the last rate tried, and a sweep of 127.0.0.0/24
// with eight simulated printers, another service and refused addresses. Each
// is reported as its ratio to the time it may take (1.5 s and 2 s); and a
// sweep of a /24 where every host is silent (0.6 s: one connect time-out).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_report.h"
#include "find/address_range.h"
#include "find/speed_detection.h"
#include "find/tcp_sweep.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"
#include "transports/serial_line.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each limit turns a measured time into a goal: main divides the median seconds of a case by its
// limit, so a detection median of 0.75 s gives 0.500 against a target of 1.0. The cases run
// against servers and sockets set up in this process, and each checks its own outcome. A run that
// fails its check is dropped by the collector, and a case with no run left has a median of 0, for
// which main returns 1.
constexpr double kDetectionSeconds = 1.5;
constexpr double kSweepSeconds = 2.0;
constexpr double kSilentSweepSeconds = 0.6; // a /24 of silent hosts, with the default 500 ms connect time-out
constexpr int kSweptPrinters = 8;           // on 127.0.0.2 to 127.0.0.9

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A printer set to the last rate the detection tries from the port's present
// rate; a fresh pty for every run, so that every run starts from the same rate.
// `silent`: the printer says nothing at a wrong rate, so every wrong rate
// costs its full reply time (the slowest case); otherwise it sends garbage.
void DetectLastRate(benchmark::State& state, bool silent) {
    for (auto _ : state) {
        prnif::sim::CSimPtyServer pty;
        prnif::SerialAddress line;
        line.device = pty.Path();
        // Worked out ahead of the timing because the server thread needs the last rate before
        // detection starts.
        const std::vector<int> order = prnif::find::RatesToTry(0, prnif::CurrentLineRate(line.device));
        prnif::sim::CSimulatedPrinter printer;
        std::atomic<bool> stop{false};
        // The thread uses the pty, the printer, the order and the stop flag by reference, so it
        // must be joined before this iteration ends.
        std::thread server([&] { pty.RunAtRate(printer, order.back(), stop, silent); });

        const auto start = Clock::now();
        // Done again inside the timed span, so that reading the line's present rate and ordering
        // the rates count as part of the detection.
        const std::vector<int> rates = prnif::find::RatesToTry(0, prnif::CurrentLineRate(line.device));
        const prnif::find::SpeedDetection detection =
            prnif::find::DetectSpeed(line, rates, prnif::find::DetectionLimits{});
        // Only this span is reported, because the case is registered with UseManualTime; setting
        // up the pty and stopping the server stay out of it.
        state.SetIterationTime(Seconds(Clock::now() - start));

        // Set before the join, which would otherwise wait for a server that nobody has told to
        // finish.
        stop = true;
        server.join();
        // Finding the right rate is not enough: the number of attempts must equal the number of
        // rates. With five rates, a hit after three attempts would have timed a shorter search
        // than this case stands for.
        if (!detection.found || *detection.found != order.back() || detection.attempts.size() != order.size()) {
            state.SkipWithError("the printer was not found at the last rate tried");
            break;
        }
        state.counters["rates"] = static_cast<double>(detection.attempts.size());
    }
}

// A service on the printers' port that answers something else.
class COtherService {
public:
    COtherService(const char* host, uint16_t port) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the bind succeed while closed connections of an earlier run still linger on the
        // port.
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        // Binding and listening finish before the thread starts, so a client can connect as soon
        // as the constructor returns, and a failure throws while there is no thread to join.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0) {
            throw std::runtime_error(std::string("cannot listen on ") + host);
        }
        // The thread works on this object through its address, which is why copying is ruled out
        // below.
        thread = std::thread([this] {
            static const char answer[] = "SSH-2.0-not-a-printer\r\n";
            while (!stop) {
                pollfd entry{listener, POLLIN, 0};
                // Waiting at most 20 ms at a time lets the loop see the stop flag soon; a plain
                // blocking accept could hold up the join in the destructor until another client
                // came.
                if (::poll(&entry, 1, 20) > 0) {
                    const int client = ::accept(listener, nullptr, nullptr);
                    // The length sent leaves out the terminating zero that sizeof counts.
                    // MSG_NOSIGNAL keeps a client that has already hung up from ending the process
                    // with SIGPIPE.
                    if (client >= 0) {
                        ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
                        ::close(client);
                    }
                }
            }
        });
    }
    ~COtherService() {
        // The order matters: stop the loop, wait for the thread, and only then close the listener
        // it polls.
        stop = true;
        thread.join();
        ::close(listener);
    }
    COtherService(const COtherService&) = delete;
    COtherService& operator=(const COtherService&) = delete;

private:
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct SweptPrinter {
    SweptPrinter(const std::string& host, uint16_t port)
        : server(host, port), thread([this] { server.Run(printer, stop); }) {}
    ~SweptPrinter() {
        stop = true;
        thread.join();
    }
    prnif::sim::CSimulatedPrinter printer;
    prnif::sim::CSimTcpServer server;
    std::atomic<bool> stop{false};
    // Must stay the last member. Members are built in the order they are declared, and the thread
    // uses the printer, the server and the stop flag from its first moment.
    std::thread thread;
};

void SweepLoopback(benchmark::State& state) {
    // Starting a server may throw, for instance when COtherService cannot bind; the catch below
    // turns that into a skipped benchmark with the message.
    try {
        std::vector<std::unique_ptr<SweptPrinter>> printers;
        // Port 0 lets the system pick a free port. The other printers then use the same number on
        // their own addresses, since one sweep tries one port.
        printers.push_back(std::make_unique<SweptPrinter>("127.0.0.2", 0));
        const uint16_t port = printers.front()->server.Port();
        // Runs from 3 to 9, which makes eight printers together with the first.
        for (int host = 3; host <= 1 + kSweptPrinters; ++host) {
            printers.push_back(std::make_unique<SweptPrinter>("127.0.0." + std::to_string(host), port));
        }
        // Accepts connections without being a printer, so the sweep has to count it under
        // notPrinter.
        COtherService other("127.0.0.10", port);
        const prnif::find::AddressRange range =
            prnif::find::ParseAddressRange("127.0.0.0/24:" + std::to_string(port), false);
        // Loopback only, whatever the text above becomes.
        if (!range.IsLoopback()) {
            state.SkipWithError("the sweep benchmark sweeps loopback addresses only");
            return;
        }
        // The printers and the other service start before this loop and are stopped after it, so
        // only the sweep is timed.
        for (auto _ : state) {
            const prnif::find::SweepSummary summary = prnif::find::SweepRange(range, prnif::find::SweepLimits{});
            // Every address must be accounted for: eight printers, one other service and the rest
            // refused. If Count() is 254, that leaves 245 refused.
            bool exact = summary.confirmed == kSweptPrinters && summary.printers.size() == kSweptPrinters &&
                         summary.notPrinter == 1 && summary.refused == range.Count() - kSweptPrinters - 1;
            for (size_t i = 0; exact && i < summary.printers.size(); ++i) {
                exact =
                    summary.printers[i].address == "tcp:127.0.0." + std::to_string(i + 2) + ":" + std::to_string(port);
            }
            if (!exact) {
                state.SkipWithError("the sweep did not find exactly the eight printers");
                break;
            }
            state.counters["addresses"] = static_cast<double>(summary.addresses);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// Every address of 127.0.5.0/24 silent on one port: a listener on every
// loopback address whose accept queue is full, so the system drops every
// further connection request and each connect waits for its time-out.
void SweepSilentBlock(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    // The port stays 0, so the system chooses one, and getsockname writes it back into this
    // structure. INADDR_ANY makes the one listener answer for every loopback address.
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof any;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
        ::close(listener);
        state.SkipWithError("cannot listen on a loopback port");
        return;
    }
    const uint16_t port = ntohs(any.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise wait here for
        // its own time-out.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(filler);
    }
    // The connects above return before their handshakes are done; the pause lets them fill the
    // queue before the first sweep starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const prnif::find::AddressRange range =
        prnif::find::ParseAddressRange("127.0.5.0/24:" + std::to_string(port), false);
    for (auto _ : state) {
        // Checked inside the loop and left with break, not return, so that the sockets are still
        // closed below.
        if (!range.IsLoopback()) {
            state.SkipWithError("the sweep benchmark sweeps loopback addresses only");
            break;
        }
        const prnif::find::SweepSummary summary = prnif::find::SweepRange(range, prnif::find::SweepLimits{});
        // Up to four addresses may end in some way other than a time-out: with 254 addresses, at
        // least 250 must have timed out.
        if (summary.addresses != range.Count() || summary.timedOut + 4 < range.Count()) {
            state.SkipWithError("the silent block did not time out address by address");
            break;
        }
    }
    for (const int filler : fillers) {
        ::close(filler);
    }
    ::close(listener);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = TakeFlag(&argc, argv, "quick");
    const std::string rawOutput = TakeOption(&argc, argv, "raw-output");
    for (const bool silent : {false, true}) {
        // One iteration per repetition makes each sample a single detection, and the median is
        // taken over 3 or 10 of them. The lambda copies silent because it runs later, when the
        // loop variable is gone.
        benchmark::RegisterBenchmark(silent ? "find/detect_last_rate_silent" : "find/detect_last_rate",
                                     [silent](benchmark::State& state) { DetectLastRate(state, silent); })
            ->Iterations(1)
            ->Repetitions(quick ? 3 : 10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Wall-clock time is what counts here, since a sweep spends much of its time waiting and CPU
    // time would leave that out.
    benchmark::RegisterBenchmark("find/sweep_loopback_24", SweepLoopback)
        ->Iterations(1)
        ->Repetitions(quick ? 3 : 10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("find/sweep_silent_24", SweepSilentBlock)
        ->Iterations(1)
        ->Repetitions(quick ? 2 : 5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    CCollectingReporter results(rawOutput.empty());
    if (!RunRegisteredBenchmarks(&argc, argv, rawOutput, results)) {
        return 1;
    }
    // The names as registered are enough, because ReportRuns leaves the iteration, repetition and
    // timing suffixes out of its keys.
    const double detection = results.MedianSeconds("find/detect_last_rate");
    const double silentDetection = results.MedianSeconds("find/detect_last_rate_silent");
    const double sweep = results.MedianSeconds("find/sweep_loopback_24");
    const double silentSweep = results.MedianSeconds("find/sweep_silent_24");
    std::printf("\nFinding printers (median)\n");
    std::printf("%-34s %10s %10s %8s\n", "case", "ms", "limit ms", "ratio");
    // A median of 0.9 s prints as 900.0 ms against 1500 ms, with a ratio of 0.600.
    std::printf("%-34s %10.1f %10.0f %8.3f\n", "detect at the last rate, garbage", detection * 1e3,
                kDetectionSeconds * 1e3, detection / kDetectionSeconds);
    std::printf("%-34s %10.1f %10.0f %8.3f\n", "detect at the last rate, silent", silentDetection * 1e3,
                kDetectionSeconds * 1e3, silentDetection / kDetectionSeconds);
    std::printf("%-34s %10.1f %10.0f %8.3f\n", "sweep 127.0.0.0/24, 8 printers", sweep * 1e3, kSweepSeconds * 1e3,
                sweep / kSweepSeconds);
    std::printf("%-34s %10.1f %10.0f %8.3f\n", "sweep 127.0.5.0/24, all silent", silentSweep * 1e3,
                kSilentSweepSeconds * 1e3, silentSweep / kSilentSweepSeconds);
    std::printf("\n");
    // The ratios are already shares of the limit, hence the target of 1.0 throughout. A median of
    // 0 gives a ratio of 0, which PrintGoals reports as not run.
    PrintGoals({{"find_detect_last_rate", detection / kDetectionSeconds, 1.0},
                {"find_detect_last_rate_silent", silentDetection / kDetectionSeconds, 1.0},
                {"find_sweep_loopback_24", sweep / kSweepSeconds, 1.0},
                {"find_sweep_silent_24", silentSweep / kSilentSweepSeconds, 1.0}});
    // The exit status tells only whether every case gave a result; a case over its limit shows in
    // its goal line and still exits with 0.
    return detection > 0 && silentDetection > 0 && sweep > 0 && silentSweep > 0 ? 0 : 1;
}
