// The sweep: worker threads take the next address, connect, and probe.
#include "find/tcp_sweep.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/os_support.h"
#include "transports/tcp_transport.h"

namespace prnif::find {

namespace {

// Descriptors kept free for everything else the process holds open (its
// standard streams, the library, a trace file) besides the sweep's sockets.
constexpr long kDescriptorReserve = 32;
// Connects in flight at once where the system sets no descriptor limit.
constexpr size_t kMostInFlight = 16384;

} // namespace

SweepSummary SweepRange(const AddressRange& range, const SweepLimits& limits, const std::atomic<bool>* stop) {
    const long descriptors = RaiseOpenFileLimit();
    SweepSummary summary;
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint32_t, SweptPrinter> printers;
    std::map<uint32_t, OpenPort> others;
    const uint64_t count = range.Count();
    const size_t probes = static_cast<size_t>(std::max(1, limits.concurrency));
    // Every connect of the range in flight at once, as far as descriptors go
    // (the probes hold one each too).
    size_t inFlight = static_cast<size_t>(std::min<uint64_t>(count, kMostInFlight));
    if (descriptors > 0) {
        // What is left after the reserve and the probes (at most a quarter of
        // the descriptors), never less than half of them: a connect that
        // finds none free waits for one (ConnectMany).
        const long room = descriptors - kDescriptorReserve - std::min<long>(static_cast<long>(probes), descriptors / 4);
        inFlight = std::min<size_t>(inFlight, static_cast<size_t>(std::max<long>({1, room, descriptors / 2})));
    }
    ReadTiming timing;
    timing.replyTimeout = limits.replyTimeout;
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };

    // The open ports wait here for one of the probe threads.
    std::deque<std::pair<uint32_t, std::unique_ptr<CTransportBase>>> connected;
    bool connecting = true;
    const auto probe = [&] {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return !connected.empty() || !connecting; });
            if (connected.empty()) {
                return;
            }
            auto [host, transport] = std::move(connected.front());
            connected.pop_front();
            changed.notify_all();
            hold.unlock();
            if (stopped()) {
                continue; // dropped: not counted
            }
            if (limits.decorate) {
                transport = limits.decorate(std::move(transport));
            }
            ProbeLimits probeLimits;
            probeLimits.deadline = 2 * (limits.replyTimeout + timing.quietGap);
            const ProbeResult result = ProbePrinter(*transport, probeLimits);
            const std::string text = transport->Describe();
            transport.reset();
            if (stopped() && result.outcome != ProbeOutcome::Confirmed) {
                continue; // cut short by the stop: not counted
            }
            hold.lock();
            ++summary.addresses;
            if (result.outcome == ProbeOutcome::Confirmed) {
                ++summary.confirmed;
                printers[host] = SweptPrinter{text, result.answer};
            } else {
                ++(result.outcome == ProbeOutcome::Closed ? summary.closed : summary.notPrinter);
                others[host] = OpenPort{text, result};
            }
        }
    };
    std::vector<std::thread> workers;
    const size_t threads = static_cast<size_t>(std::min<uint64_t>(count, probes));
    for (size_t i = 0; i < threads; ++i) {
        try {
            workers.emplace_back(probe);
        } catch (const std::system_error&) {
            // The system gives no more threads: probe with those it gave.
            if (workers.empty()) {
                throw;
            }
            break;
        }
    }
    const auto finish = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            connecting = false;
        }
        changed.notify_all();
        for (std::thread& worker : workers) {
            worker.join();
        }
    };
    try {
        ConnectMany(
            static_cast<size_t>(count),
            [&range](size_t offset) {
                return TcpAddress{FormatIPv4(static_cast<uint32_t>(range.first + offset)), range.port};
            },
            limits.connectTimeout, timing, inFlight, stop,
            [&](ConnectOutcome outcome) {
                const uint32_t host = static_cast<uint32_t>(range.first + outcome.index);
                std::unique_lock<std::mutex> hold(lock);
                if (outcome.transport) {
                    // An open port holds its descriptor until a probe takes it;
                    // the connects find fewer free then and keep fewer in flight.
                    connected.emplace_back(host, std::move(outcome.transport));
                    changed.notify_all();
                    return;
                }
                ++summary.addresses;
                (outcome.failure == CConnectError::Kind::Refused    ? summary.refused
                 : outcome.failure == CConnectError::Kind::TimedOut ? summary.timedOut
                                                                    : summary.unreachable)++;
            });
    } catch (...) {
        finish();
        throw;
    }
    finish();
    summary.interrupted = stopped() && summary.addresses < count;
    for (auto& [host, printer] : printers) {
        summary.printers.push_back(std::move(printer));
    }
    for (auto& [host, port] : others) {
        summary.others.push_back(std::move(port));
    }
    return summary;
}

} // namespace prnif::find
