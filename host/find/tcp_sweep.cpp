// The sweep: worker threads take the next address, connect, and probe.
#include "find/tcp_sweep.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/os_support.h"
#include "transports/tcp_transport.h"

namespace prnif::find {

namespace {

// How long an address that found no descriptor free waits before it tries again.
constexpr Milliseconds kDescriptorRetry{10};

} // namespace

SweepSummary SweepRange(const AddressRange& range, const SweepLimits& limits, const std::atomic<bool>* stop) {
    RaiseOpenFileLimit();
    SweepSummary summary;
    // Connections open now: while any is, a connect that finds no descriptor
    // free will find one soon.
    std::atomic<int> open{0};
    std::mutex lock;
    std::map<uint32_t, SweptPrinter> printers;
    std::map<uint32_t, OpenPort> others;
    std::atomic<uint64_t> next{0};
    const uint64_t count = range.Count();

    const auto work = [&] {
        for (;;) {
            if (stop != nullptr && stop->load()) {
                return;
            }
            const uint64_t offset = next.fetch_add(1);
            if (offset >= count) {
                return;
            }
            const uint32_t host = static_cast<uint32_t>(range.first + offset);
            TcpAddress address{FormatIPv4(host), range.port};
            const std::string text = FormatTransportAddress(address);
            ReadTiming timing;
            timing.replyTimeout = limits.replyTimeout;
            std::unique_ptr<CTransportBase> transport;
            CConnectError::Kind failure = CConnectError::Kind::Other;
            bool connected = false;
            for (;;) {
                try {
                    ++open;
                    transport = ConnectTcp(address, limits.connectTimeout, timing, stop);
                    connected = true;
                } catch (const CConnectError& error) {
                    --open;
                    failure = error.kind;
                } catch (const std::exception&) {
                    --open;
                    failure = CConnectError::Kind::Other;
                }
                if (connected || failure != CConnectError::Kind::NoDescriptor || open.load() == 0 ||
                    (stop != nullptr && stop->load())) {
                    break;
                }
                std::this_thread::sleep_for(kDescriptorRetry);
            }
            if (stop != nullptr && stop->load() && !connected) {
                return; // cut short by the stop: this address is not counted
            }
            if (!connected) {
                std::lock_guard<std::mutex> guard(lock);
                ++summary.addresses;
                (failure == CConnectError::Kind::Refused    ? summary.refused
                 : failure == CConnectError::Kind::TimedOut ? summary.timedOut
                                                            : summary.unreachable)++;
                continue;
            }
            if (limits.decorate) {
                transport = limits.decorate(std::move(transport));
            }
            ProbeLimits probeLimits;
            probeLimits.deadline = 2 * (limits.replyTimeout + timing.quietGap);
            const ProbeResult probe = ProbePrinter(*transport, probeLimits);
            transport.reset();
            --open;
            std::lock_guard<std::mutex> guard(lock);
            ++summary.addresses;
            if (probe.outcome == ProbeOutcome::Confirmed) {
                ++summary.confirmed;
                printers[host] = SweptPrinter{text, probe.answer};
            } else {
                ++(probe.outcome == ProbeOutcome::Closed ? summary.closed : summary.notPrinter);
                others[host] = OpenPort{text, probe};
            }
        }
    };

    const uint64_t threads = std::min<uint64_t>(count, static_cast<uint64_t>(std::max(1, limits.concurrency)));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (uint64_t i = 0; i < threads; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            // The system gives no more threads: sweep with those it gave.
            if (workers.empty()) {
                throw;
            }
            break;
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    summary.interrupted = stop != nullptr && stop->load() && summary.addresses < count;
    for (auto& [host, printer] : printers) {
        summary.printers.push_back(std::move(printer));
    }
    for (auto& [host, port] : others) {
        summary.others.push_back(std::move(port));
    }
    return summary;
}

} // namespace prnif::find
