// The library driving the simulated printer through each real transport: TCP
// on loopback, the serial transport and the device transport on a
// pseudo-terminal. A normal exchange must never leave the library polling.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "noted_tcp_printer.h"
#include "prnif/prnif.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"
#include "transports/device_transport.h"
#include "transports/open_transport.h"
#include "transports/serial_transport.h"
#include "transports/tcp_transport.h"
#include "transports/tracing_transport.h"

using namespace prnif;
using namespace std::chrono_literals;

namespace {

// A simulated printer served on a thread, with one kind of connection to it.
struct ServedPrinter {
    virtual ~ServedPrinter() {
        stop = true;
        if (server.joinable()) {
            server.join();
        }
    }
    // Each call opens a fresh transport to the one printer and hands its ownership to the caller,
    // so a test decides how long the connection lives.
    virtual std::unique_ptr<CStreamTransport> Connect() = 0;
    // The server thread runs this printer while a test reads its state from another thread, to
    // compare it with what the library read.
    sim::CSimulatedPrinter printer;
    std::atomic<bool> stop{false};
    std::thread server;
};

struct TcpPrinter : ServedPrinter {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // Connect therefore has to ask the listener which port it got.
    TcpPrinter() : listener("127.0.0.1", 0) {
        server = std::thread([this] { listener.Run(printer, stop); });
    }
    std::unique_ptr<CStreamTransport> Connect() override {
        return ConnectTcp(TcpAddress{"127.0.0.1", listener.Port()}, 2000ms);
    }
    sim::CSimTcpServer listener;
};

// One pseudo-terminal serves both transports that open a device path. The flag only decides which
// of them Connect puts on it, so the same server code answers the serial and the device case.
struct PtyPrinter : ServedPrinter {
    explicit PtyPrinter(bool asSerial) : serial(asSerial) {
        server = std::thread([this] { pty.Run(printer, stop); });
    }
    std::unique_ptr<CStreamTransport> Connect() override {
        if (serial) {
            SerialAddress address;
            address.device = pty.Path();
            address.baudRate = 115200;
            return OpenSerial(address);
        }
        return OpenDevice(DeviceAddress{pty.Path()});
    }
    bool serial;
    sim::CSimPtyServer pty;
};

// Only "tcp" and "serial" are compared. Every other string, including a mistyped one, gives a
// pseudo-terminal opened by the device transport, so a new kind needs its own branch here.
std::unique_ptr<ServedPrinter> Serve(const std::string& kind) {
    if (kind == "tcp") {
        return std::make_unique<TcpPrinter>();
    }
    return std::make_unique<PtyPrinter>(kind == "serial");
}

// The parameter is the string that Serve understands, and it is also the name under which the test
// instance is reported.
class LibraryOverTransport : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(LibraryOverTransport, ReadsAndWritesEveryItemWithoutPolling) {
    auto served = Serve(GetParam());
    auto line = served->Connect();
    // Count the reads that make the library pause and poll again.
    int polls = 0;
    // The library is given only this wrapper and never the transport itself, so its reads pass
    // through the tracer. The wrapper holds a bare pointer: `line` is declared before it and so is
    // destroyed after it.
    CTracingTransport counted(
        line.get(), line->Describe(),
        [&](const std::string& text) {
            // The comparison adds 0 or 1 for a traced line. A line with either code counts once,
            // and it would still count once if it held both.
            polls += text.find(" R 0x80000003") != std::string::npos || text.find(" R 0x8000000D") != std::string::npos;
        },
        false);
    PrnifHandle handle = Initialize(&counted);
    ASSERT_NE(handle, nullptr);

    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_ALL;
    ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);
    // The state is copied after the full read and before the change below, so the comparisons run
    // against the values the printer held when it answered.
    const sim::PrinterState state = served->printer.State();
    EXPECT_EQ(settings.customValue10, state.interfaceSelection);
    EXPECT_EQ(settings.usbClass, state.usbClass);
    EXPECT_EQ(static_cast<uint32_t>(settings.baudRate), state.baudRate);
    EXPECT_EQ(settings.serialItem2, state.serialItems.at(2));
    // The length is capped at 80, so a text that fills the field with no closing zero is still
    // compared without reading past it. Item A, on the next line, is read as a zero-terminated
    // string instead.
    EXPECT_EQ(std::string(settings.btItem1, strnlen(settings.btItem1, 80)), sim::ItemText(state, '1'));
    EXPECT_EQ(std::string(settings.btItemA), sim::ItemText(state, 'A'));

    CommunicationIFSettings change{};
    // The mask names just the two fields filled in below; the rest of the struct is zero and stays
    // unselected.
    change.selectMask = PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_3;
    change.baudRate = 19200;
    change.serialItem3 = 2;
    ASSERT_EQ(StartSettingMode(handle), PRNIF_OK);
    ASSERT_EQ(SetIFSerialSettings(handle, &change), PRNIF_OK);
    ASSERT_EQ(ExitSettingMode(handle), PRNIF_OK);
    // A new, zeroed struct makes sure that 19200 and 2 can only have come from the printer, not
    // from the request that set them.
    CommunicationIFSettings readBack{};
    readBack.selectMask = change.selectMask;
    ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &readBack, 0), PRNIF_OK);
    EXPECT_EQ(readBack.baudRate, 19200);
    EXPECT_EQ(readBack.serialItem3, 2);

    // The count is checked last, so it covers the full read, the setting mode with its write, and
    // the read back.
    EXPECT_EQ(polls, 0);
    Finalize(&handle);
}

// The parameter becomes part of the test name, and GoogleTest accepts only letters, digits and
// underscores there. A kind such as "tcp-v6" would need a generator that rewrites it.
INSTANTIATE_TEST_SUITE_P(Transports, LibraryOverTransport, ::testing::Values("tcp", "serial", "device"),
                         [](const auto& info) { return info.param; });

// Whether the library reads the printer's baud rate through a new connection.
bool ReadsBaudRate(test::NotedTcpPrinter& served) {
    // A connection that cannot be made shows as an exception from ConnectTcp, not as a false
    // result.
    auto line = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    PrnifHandle handle = Initialize(line.get());
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BAUD_RATE;
    // The order of the conditions matters: the handle is tested before it is used, and the baud
    // rate is compared only after a successful read, since the zeroed struct would otherwise be
    // taken for an answer.
    const bool read = handle != nullptr && GetCommunicationInterfaceSetting(handle, &settings, 0) == PRNIF_OK &&
                      static_cast<uint32_t>(settings.baudRate) == served.printer.State().baudRate;
    Finalize(&handle);
    return read;
}

// A raw loopback connection to `port`.
int ConnectRaw(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits at most `limit` for the server to close `fd`; true if it did with no
// byte sent first.
bool ClosedWithNothingSent(int fd, std::chrono::milliseconds limit) {
    pollfd entry{fd, POLLIN, 0};
    // A closed connection also counts as readable, so poll wakes for it just as for data. Zero
    // means the limit passed and a negative value means poll failed; both are reported as not
    // closed.
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    // An orderly close reads as 0 bytes and an abrupt one as ECONNRESET; both count. A single byte
    // of data gives 1 and so false.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST(SimTcpServer, RefusesASecondClientAtOnceAndKeepsServingTheFirst) {
    test::NotedTcpPrinter served;
    auto first = ConnectTcp(TcpAddress{"127.0.0.1", served.listener.Port()}, 2000ms);
    PrnifHandle handle = Initialize(first.get());
    ASSERT_NE(handle, nullptr);
    CommunicationIFSettings settings{};
    settings.selectMask = PRNIF_SEL_BAUD_RATE;
    // This exchange must finish before the second client connects. A TCP connect can succeed while
    // the connection merely waits in the listen queue, so only an answer proves that the server is
    // already serving the first client.
    ASSERT_EQ(GetCommunicationInterfaceSetting(handle, &settings, 0), PRNIF_OK);

    // The connect itself is expected to succeed, because the system completes it on the server's
    // behalf. The refusal shows only afterwards, as a close.
    const int second = ConnectRaw(served.listener.Port());
    ASSERT_GE(second, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ClosedWithNothingSent(second, 2000ms));
    // The wait above allows 2000 ms, so a slow refusal is told apart from a missing one: closing
    // after 1500 ms would pass there and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    ::close(second);
    EXPECT_TRUE(served.Noted("refused a second client: serving another one"));

    CommunicationIFSettings again{};
    again.selectMask = PRNIF_SEL_BAUD_RATE;
    EXPECT_EQ(GetCommunicationInterfaceSetting(handle, &again, 0), PRNIF_OK);
    EXPECT_EQ(static_cast<uint32_t>(again.baudRate), served.printer.State().baudRate);
    Finalize(&handle);
}

TEST(SimTcpServer, DropsAnIdleClientAndThenServesTheNext) {
    test::NotedTcpPrinter served(200);
    const int idle = ConnectRaw(served.listener.Port());
    ASSERT_GE(idle, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ClosedWithNothingSent(idle, 5000ms));
    // The lower bound is 50 ms under the timeout of 200 ms, because the server may have begun
    // counting before this thread took its start time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    ::close(idle);
    EXPECT_TRUE(served.Noted("sent nothing for 200 ms"));
    EXPECT_TRUE(ReadsBaudRate(served));
}

TEST(SimTcpServer, ADelayedReplyLeavesItsDelayAfterTheCommandNeverSooner) {
    // The server counts a reply's delay from when the command reached the
    // socket, and wakes ahead of it: neither may make a reply early.
    test::NotedTcpPrinter served;
    sim::SimOptions options;
    options.replyDelay = 20ms;
    served.printer.SetOptions(options);
    const int fd = ConnectRaw(served.listener.Port());
    ASSERT_GE(fd, 0);
    const uint8_t query[] = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x10, 0x01}; // USB class
    std::vector<std::chrono::microseconds> took;
    for (int round = 0; round < 10; ++round) {
        // The clock starts before the send, so the measured time includes the way to the server. A
        // reply held for the full 20 ms can therefore never measure less.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(::send(fd, query, sizeof query, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof query));
        uint8_t reply[64];
        size_t got = 0;
        // The reply is complete when the last byte received is zero. Testing `got == 0` first
        // keeps the index from going below the start of the buffer before anything has arrived.
        while (got == 0 || reply[got - 1] != 0) {
            pollfd entry{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&entry, 1, 2000), 1);
            const ssize_t part = ::recv(fd, reply + got, sizeof reply - got, 0);
            ASSERT_GT(part, 0);
            got += static_cast<size_t>(part);
        }
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    ::close(fd);
    // After sorting, the front is the fastest of the ten rounds, so one check covers the lower
    // bound for all of them. The upper bound looks at index 5, which a few slow rounds cannot
    // spoil.
    std::sort(took.begin(), took.end());
    EXPECT_GE(took.front(), 20ms);
    EXPECT_LT(took[took.size() / 2], 30ms) << "the median reply, on a machine that may be busy";
}

// Sends the printer's interface-information query over and over on `fd`
// without reading a reply, for at most `limit`; true when the server closed
// the connection meanwhile.
bool FloodsUntilDropped(int fd, std::chrono::milliseconds limit) {
    std::vector<uint8_t> queries;
    for (int i = 0; i < 4096; ++i) {
        queries.insert(queries.end(), {0x1D, 0x49, 0x6F});
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // One call offers 4096 queries of 3 bytes, 12288 bytes. MSG_DONTWAIT keeps a full socket
        // buffer from blocking past the deadline, and MSG_NOSIGNAL turns a closed connection into
        // an error instead of a signal that would end the test program.
        const ssize_t sent = ::send(fd, queries.data(), queries.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return true; // reset or closed by the server
        }
        // The short wait avoids spinning while the buffer is full, yet returns to the deadline
        // check at least about every 20 ms. POLLRDHUP must be asked for; POLLHUP and POLLERR are
        // reported anyway.
        pollfd entry{fd, POLLOUT | POLLRDHUP, 0};
        ::poll(&entry, 1, 20);
        if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            return true;
        }
    }
    return false;
}

TEST(SimTcpServer, AClientThatReadsNoReplyIsDroppedAndNeverHoldsTheServerUp) {
    // Twice: a printer that answers at once (the replies pile up in the
    // socket and behind it), and one with a reply delay (they pile up in the
    // printer as not yet due).
    for (const auto delay : {0us, 50000us}) {
        SCOPED_TRACE(delay.count());
        test::NotedTcpPrinter served;
        sim::SimOptions options;
        options.replyDelay = delay;
        served.printer.SetOptions(options);
        const int greedy = ::socket(AF_INET, SOCK_STREAM, 0);
        // The small receive buffer is set before connecting, so it already limits the window
        // offered to the server. Unread replies then back up on the server's side after little
        // traffic.
        const int small = 4096;
        ::setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(served.listener.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(greedy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(FloodsUntilDropped(greedy, 10s));
        ::close(greedy);
        EXPECT_TRUE(served.Noted("client reads none of its replies"));
        // The printer is free for the next client, and its queue was bounded.
        served.printer.SetOptions({});
        EXPECT_TRUE(ReadsBaudRate(served));
        EXPECT_LE(served.printer.PendingOutputBytes(), sim::kMaxClientBacklogBytes);
    }
}

TEST(SerialTransport, PseudoTerminalGetsTheLineSettingsOfTheAddress) {
    sim::CSimPtyServer pty;
    SerialAddress address;
    address.device = pty.Path();
    address.baudRate = 19200;
    address.dataBits = 7;
    address.parity = Parity::Even;
    address.stopBits = 2;
    address.flow = FlowControl::RtsCts;
    auto line = OpenSerial(address);
    // Line settings belong to the terminal, not to a descriptor, so a second open of the same path
    // sees what OpenSerial set. O_NOCTTY keeps it from becoming the controlling terminal of the
    // test process.
    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&settings), B19200);
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told;
    // the other settings stick.
    EXPECT_TRUE(settings.c_cflag & CSTOPB);
    EXPECT_TRUE(settings.c_cflag & CRTSCTS);
    // With echo on, the terminal would send the printer's own replies back to it as if they were
    // commands.
    EXPECT_FALSE(settings.c_lflag & ECHO);
}

TEST(SerialTransport, QuietGapStretchesWithSlowLines) {
    SerialAddress slow;
    slow.baudRate = 1200;
    // 20 x 10 / 1200 is about 167 ms, just above the bound. At 115200 baud the same 200 bits take
    // under 2 ms, so the default gap is expected to stand there.
    EXPECT_GE(SerialReadTiming(slow).quietGap, 160ms); // 20 characters of 10 bits at 1200 baud
    EXPECT_GE(SerialReadTiming(slow).endGrace, 25ms);
    SerialAddress fast;
    fast.baudRate = 115200;
    EXPECT_EQ(SerialReadTiming(fast).quietGap, ReadTiming{}.quietGap);
}

TEST(OpeningTransports, FailuresNameTheConnectionAndTheReason) {
    struct Case {
        const char* name;
        std::function<void()> open;
        const char* message;
    };
    // A port nobody listens on: bind one, note it, close it.
    uint16_t closedPort = 0;
    {
        // The inner scope destroys the probe before the cases run, which frees the port that was
        // just noted.
        sim::CSimTcpServer probe("127.0.0.1", 0);
        closedPort = probe.Port();
    }
    const Case cases[] = {
        {"nothing listens",
         [&] {
             ConnectTcp(TcpAddress{"127.0.0.1", closedPort}, 1000ms);
         },
         "cannot connect: Connection refused"},
        {"missing serial device", [] { OpenSerial(SerialAddress{"/nonexistent/ttyUSB9"}); }, "No such file"},
        {"missing device file", [] { OpenDevice(DeviceAddress{"/nonexistent/lp0"}); }, "No such file"},
        {"not a device", [] { OpenDevice(DeviceAddress{"/etc/hostname"}); }, "not a character device"},
        {"not a serial port", [] { OpenSerial(SerialAddress{"/dev/null"}); }, "not a serial port"},
        // The transports have no simulated printer: a host without one cannot open `sim`.
        {"no simulator supplied", [] { OpenTransport("sim:state.json"); }, "sim:state.json: this program has no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.open();
            // Reached only when the open did not throw. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}
