// Probing one connection and sweeping loopback ranges: printers confirmed by
// their answer, other services on the port told apart, refused addresses
// counted, and every wait bounded. Only 127.0.0.0/8 is ever swept here.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>

#include "find/tcp_sweep.h"
#include "loopback_only.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"
#include "transports/tcp_transport.h"

using namespace prnif;
using namespace prnif::find;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A simulated printer on a loopback address, served on a thread.
struct LoopbackPrinter {
    LoopbackPrinter(const std::string& host, uint16_t port, const std::string& name)
        : printer([&] {
              sim::PrinterState state = sim::DefaultState();
              state.bluetoothItems['1'] = sim::Bytes(name.begin(), name.end());
              return state;
          }()),
          server(host, port), thread([this] { server.Run(printer, stop); }) {}
    ~LoopbackPrinter() {
        stop = true;
        thread.join();
    }
    sim::CSimulatedPrinter printer;
    sim::CSimTcpServer server;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Another service on the printers' port: it answers every connection with a
// fixed text, or with nothing at all.
struct OtherService {
    OtherService(const std::string& host, uint16_t port, std::string greeting) : answer(std::move(greeting)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0) {
            throw std::runtime_error("cannot listen on " + host);
        }
        thread = std::thread([this] { Serve(); });
    }
    ~OtherService() {
        stop = true;
        thread.join();
        ::close(listener);
        for (int client : clients) {
            ::close(client);
        }
    }
    void Serve() {
        while (!stop) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) > 0) {
                const int client = ::accept(listener, nullptr, nullptr);
                if (client >= 0) {
                    if (!answer.empty()) {
                        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                    }
                    clients.push_back(client); // held open, as a service would
                }
            }
        }
    }
    int listener = -1;
    std::string answer;
    std::atomic<bool> stop{false};
    std::vector<int> clients;
    std::thread thread;
};

// A free port on 127.0.0.2, by binding a printer there first.
// The sweeps below cover 127.0.0.1 too, where every other test of the run
// serves its printers. The printers' port is also taken on 127.0.0.1 by a
// socket that never listens, so a connection there is refused and no other
// test's printer can ever answer on that port during the sweep.
struct PortClaim {
    explicit PortClaim(uint16_t port) {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        held = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortClaim() {
        if (socket >= 0) {
            ::close(socket);
        }
    }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;
    int socket = -1;
    bool held = false;
};

uint16_t SweepPort(std::unique_ptr<LoopbackPrinter>& first) {
    static std::vector<std::unique_ptr<PortClaim>> claims; // held until the test program ends
    for (;;) {
        first = std::make_unique<LoopbackPrinter>("127.0.0.2", 0, "printer 2");
        auto claim = std::make_unique<PortClaim>(first->server.Port());
        if (claim->held) {
            claims.push_back(std::move(claim));
            return first->server.Port();
        }
    }
}

TEST(Probe, ASilentPeerEndsTheProbeAtItsDeadlineNotAfterTheLibrarysPolling) {
    std::unique_ptr<LoopbackPrinter> unused;
    const uint16_t port = SweepPort(unused);
    OtherService silent("127.0.0.3", port, "");
    ReadTiming timing;
    timing.replyTimeout = 100ms;
    auto transport = ConnectTcp(TcpAddress{"127.0.0.3", port}, 500ms, timing);
    ProbeLimits limits;
    limits.deadline = 400ms;
    const auto start = Clock::now();
    const ProbeResult probe = ProbePrinter(*transport, limits);
    const auto took = Clock::now() - start;
    EXPECT_EQ(probe.outcome, ProbeOutcome::Silent);
    EXPECT_EQ(probe.result, PRNIF_ERR_NO_REPLY); // the outcome's own code, not a side effect of the cut
    EXPECT_EQ(probe.bytesHeard, 0u);
    // One reply time-out; the library's fifty polls would take five seconds.
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 1s);
}

TEST(Probe, AnotherServicesAnswerIsNoPrinter) {
    std::unique_ptr<LoopbackPrinter> unused;
    const uint16_t port = SweepPort(unused);
    OtherService web("127.0.0.3", port, std::string("HTTP/1.0 400 Bad Request\r\n\r\n\0", 29));
    auto transport = ConnectTcp(TcpAddress{"127.0.0.3", port}, 500ms, ReadTiming{});
    const ProbeResult probe = ProbePrinter(*transport, ProbeLimits{});
    EXPECT_EQ(probe.outcome, ProbeOutcome::Garbled);
    EXPECT_GT(probe.bytesHeard, 0u);
    EXPECT_FALSE(probe.answer.name.has_value());
}

TEST(Sweep, FindsEveryPrinterOfALoopbackBlockAndNothingElse) {
    std::unique_ptr<LoopbackPrinter> first;
    const uint16_t port = SweepPort(first);
    std::vector<std::unique_ptr<LoopbackPrinter>> printers;
    for (int host = 3; host <= 9; ++host) {
        printers.push_back(std::make_unique<LoopbackPrinter>("127.0.0." + std::to_string(host), port,
                                                             "printer " + std::to_string(host)));
    }
    OtherService web("127.0.0.10", port, "HTTP/1.0 400 Bad Request\r\n\r\n");
    OtherService silent("127.0.0.11", port, "");
    const AddressRange range = test::LoopbackRange("127.0.0.0/24:" + std::to_string(port));

    SweepLimits limits;
    limits.replyTimeout = 200ms;
    const auto start = Clock::now();
    const SweepSummary summary = SweepRange(range, limits);
    const auto took = Clock::now() - start;

    ASSERT_EQ(summary.printers.size(), 8u);
    for (int host = 2; host <= 9; ++host) {
        const SweptPrinter& printer = summary.printers[static_cast<size_t>(host - 2)];
        EXPECT_EQ(printer.address, "tcp:127.0.0." + std::to_string(host) + ":" + std::to_string(port));
        EXPECT_EQ(printer.answer.name, "printer " + std::to_string(host));
        EXPECT_EQ(printer.answer.interfaceSelection, 2);
    }
    ASSERT_EQ(summary.others.size(), 2u);
    EXPECT_EQ(summary.others[0].probe.outcome, ProbeOutcome::Garbled);
    EXPECT_EQ(summary.others[1].probe.outcome, ProbeOutcome::Silent);
    EXPECT_EQ(summary.addresses, 254u);
    EXPECT_EQ(summary.confirmed, 8u);
    EXPECT_EQ(summary.notPrinter, 2u);
    EXPECT_EQ(summary.refused, 244u);
    EXPECT_EQ(summary.timedOut + summary.unreachable, 0u);
    // The silent service costs one probe time; nothing else waits.
    EXPECT_LT(took, 5s);
}

// A listener whose accept queue is full: the system drops further
// connection requests, so a connect gets no answer at all until it times out.
struct FullListener {
    FullListener(const char* host, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 0)) {
            throw std::runtime_error(std::string("cannot listen on ") + host);
        }
        for (int i = 0; i < 3; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers.push_back(client);
        }
        std::this_thread::sleep_for(50ms); // the handshakes of the fillers complete
    }
    ~FullListener() {
        for (int fd : fillers) {
            ::close(fd);
        }
        ::close(listener);
    }
    int listener = -1;
    std::vector<int> fillers;
};

TEST(Sweep, AConnectWithoutAnswerIsCountedAsTimedOutAfterTheConnectTimeOut) {
    std::unique_ptr<LoopbackPrinter> first;
    const uint16_t port = SweepPort(first);
    FullListener full("127.0.0.12", port);
    SweepLimits limits;
    limits.connectTimeout = 200ms;
    const auto start = Clock::now();
    const SweepSummary summary =
        SweepRange(test::LoopbackRange("127.0.0.12-127.0.0.12:" + std::to_string(port)), limits);
    const auto took = Clock::now() - start;
    EXPECT_EQ(summary.timedOut, 1u);
    EXPECT_EQ(summary.addresses, 1u);
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 1s); // the system's own retry of the connect would take a second
}

TEST(Sweep, EveryConnectOfASilentBlockIsInFlightAtOnce) {
    // Every address of a /24 hangs (a full accept queue on every loopback
    // address of the port): with the defaults the sweep takes one connect
    // time-out, not one per 64 addresses (four of them).
    FullListener everywhere("0.0.0.0", 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(everywhere.listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const uint16_t port = ntohs(bound.sin_port);
    const auto start = Clock::now();
    const SweepSummary summary = SweepRange(test::LoopbackRange("127.0.4.0/24:" + std::to_string(port)), SweepLimits{});
    const auto took = Clock::now() - start;
    EXPECT_EQ(summary.addresses, 254u);
    EXPECT_GE(summary.timedOut, 250u); // the queue may take one more before it is full
    EXPECT_GE(took, 490ms);
    EXPECT_LT(took, 1200ms);
}

TEST(Sweep, ConcurrencyOfOneStillCoversTheRange) {
    std::unique_ptr<LoopbackPrinter> first;
    const uint16_t port = SweepPort(first);
    SweepLimits limits;
    limits.concurrency = 1;
    const SweepSummary summary = SweepRange(test::LoopbackRange("127.0.0.1-127.0.0.4:" + std::to_string(port)), limits);
    EXPECT_EQ(summary.addresses, 4u);
    EXPECT_EQ(summary.confirmed, 1u);
    EXPECT_EQ(summary.refused, 3u);
}

TEST(Sweep, AStopEndsTheSweepEarly) {
    std::atomic<bool> stop{true};
    const SweepSummary summary = SweepRange(test::LoopbackRange("127.0.0.0/24:9"), SweepLimits{}, &stop);
    EXPECT_EQ(summary.addresses, 0u);
    EXPECT_TRUE(summary.interrupted);
}

// A printer busy with another client: it takes the connection and closes it
// at once, before a byte.
struct ClosingService {
    ClosingService(const std::string& host, uint16_t port) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0) {
            throw std::runtime_error("cannot listen on " + host);
        }
        thread = std::thread([this] {
            while (!stop) {
                pollfd entry{listener, POLLIN, 0};
                if (::poll(&entry, 1, 20) > 0) {
                    const int client = ::accept(listener, nullptr, nullptr);
                    if (client >= 0) {
                        ::close(client);
                    }
                }
            }
        });
    }
    ~ClosingService() {
        stop = true;
        thread.join();
        ::close(listener);
    }
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(Sweep, APrinterThatClosesAtOnceIsCountedApart) {
    std::unique_ptr<LoopbackPrinter> first;
    const uint16_t port = SweepPort(first);
    ClosingService busy("127.0.0.13", port);
    const SweepSummary summary =
        SweepRange(test::LoopbackRange("127.0.0.13-127.0.0.13:" + std::to_string(port)), SweepLimits{});
    EXPECT_EQ(summary.closed, 1u);
    EXPECT_EQ(summary.notPrinter, 0u);
    ASSERT_EQ(summary.others.size(), 1u);
    EXPECT_EQ(summary.others[0].probe.outcome, ProbeOutcome::Closed);
    EXPECT_EQ(summary.others[0].probe.result, PRNIF_ERR_CONNECTION);
}

TEST(Sweep, WhenDescriptorsRunOutTheAddressesWaitForOneAndAreNotLost) {
    // The process may hold only a few sockets more than it has now, and the
    // sweep starts more connects than that; most of them hang until their
    // time-out. The printers after them are still found.
    std::unique_ptr<LoopbackPrinter> first;
    const uint16_t port = SweepPort(first);
    std::vector<std::unique_ptr<FullListener>> silent;
    for (int host = 20; host < 36; ++host) {
        silent.push_back(std::make_unique<FullListener>(("127.0.0." + std::to_string(host)).c_str(), port));
    }
    LoopbackPrinter printer36("127.0.0.36", port, "after the silent ones");
    LoopbackPrinter printer37("127.0.0.37", port, "and another");
    // In a child process, whose limit can be made tight without touching the
    // test program's own (the hard limit can only be lowered).
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // dies with the test program, however that ends
        if (::getppid() != parent) {
            ::_exit(127);
        }
        long used = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++used;
        }
        const rlimit tight{static_cast<rlim_t>(used + 6), static_cast<rlim_t>(used + 6)};
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) {
            ::_exit(2);
        }
        SweepLimits limits;
        limits.connectTimeout = 200ms;
        const SweepSummary summary =
            SweepRange(test::LoopbackRange("127.0.0.20-127.0.0.37:" + std::to_string(port)), limits);
        std::fprintf(
            stderr, "addresses %llu timed out %llu unreachable %llu confirmed %llu\n",
            static_cast<unsigned long long>(summary.addresses), static_cast<unsigned long long>(summary.timedOut),
            static_cast<unsigned long long>(summary.unreachable), static_cast<unsigned long long>(summary.confirmed));
        const bool all = summary.addresses == 18 && summary.timedOut == 16 && summary.unreachable == 0 &&
                         summary.confirmed == 2 && summary.printers[0].answer.name == "after the silent ones";
        ::_exit(all ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot set the descriptor limit";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a printer was lost or an address counted unreachable (see above)";
}

} // namespace
