// The sweep: worker threads take the next address, connect, and probe.
#include "find/tcp_sweep.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "transports/tcp_transport.h"

namespace prnif::find {

SweepSummary SweepRange(const AddressRange& range, const SweepLimits& limits, const std::atomic<bool>* stop) {
    SweepSummary summary;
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
            try {
                transport = ConnectTcp(address, limits.connectTimeout, timing);
                connected = true;
            } catch (const CConnectError& error) {
                failure = error.kind;
            } catch (const std::exception&) {
                failure = CConnectError::Kind::Other;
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
            std::lock_guard<std::mutex> guard(lock);
            ++summary.addresses;
            if (probe.outcome == ProbeOutcome::Confirmed) {
                ++summary.confirmed;
                printers[host] = SweptPrinter{text, probe.answer};
            } else {
                ++summary.notPrinter;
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
    for (auto& [host, printer] : printers) {
        summary.printers.push_back(std::move(printer));
    }
    for (auto& [host, port] : others) {
        summary.others.push_back(std::move(port));
    }
    return summary;
}

} // namespace prnif::find
