// `prnif serve` under crowding and abuse from this machine: a second server on
// its port, wildcard listening, hundreds of event streams, slow and oversized
// requests (also from slowhttptest), and stopping; every client on loopback,
// every load bounded in count and time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Called in a child right after fork: it is killed when the test program ends,
// however that ends; should the program have gone already, it ends itself.
void DieWithTestProgram(pid_t testProgram) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != testProgram) {
        ::_exit(127);
    }
}

long Millis(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A TCP connection to the server from a loopback address of our choice
// (127.0.0.0/8 is all loopback, so a test can be many clients).
class Connection {
public:
    // `receiveBuffer`: a small one (bytes) makes a client that reads slowly.
    explicit Connection(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) { // before the connect, which announces the window
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False once the server has closed or reset the connection.
    bool Send(const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until `done(text so far)`, the end of the connection or `limit`.
    const std::string& ReadUntil(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds limit = 5000ms) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (!done(text) && !closed) {
            const long left = std::max(0L, Millis(deadline - Clock::now()));
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            char buffer[16384];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
            } else {
                text.append(buffer, static_cast<size_t>(n));
            }
        }
        return text;
    }
    // One whole answer (head and a Content-Length body), or what came before the close.
    const std::string& ReadAnswer(std::chrono::milliseconds limit = 5000ms) {
        return ReadUntil(
            [](const std::string& t) {
                const size_t end = t.find("\r\n\r\n");
                if (end == std::string::npos) {
                    return false;
                }
                const size_t at = t.find("Content-Length: ");
                return at != std::string::npos && at < end &&
                       t.size() >= end + 4 + std::stoul(t.substr(at + 16, t.find('\r', at) - at - 16));
            },
            limit);
    }
    bool Connected() const { return connected; }
    bool Closed() const { return closed; }
    const std::string& Text() const { return text; }
    int Status() const { return text.size() > 12 ? std::stoi(text.substr(9, 3)) : 0; }
    json Body() const {
        const size_t end = text.find("\r\n\r\n");
        return end == std::string::npos ? json() : json::parse(text.substr(end + 4), nullptr, false);
    }
    void Forget() { text.clear(); }

private:
    int fd = -1;
    bool connected = false;
    bool closed = false;
    std::string text;
};

std::string Request(const std::string& method, const std::string& path, int port,
                    const std::vector<std::string>& headers = {}, const std::string& body = "") {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const std::string& header : headers) {
        text += header + "\r\n";
    }
    const bool framed = std::any_of(headers.begin(), headers.end(),
                                    [](const std::string& h) { return h.rfind("Content-Length:", 0) == 0; });
    if (!framed && (!body.empty() || method == "POST")) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

// `prnif serve` with its stderr in a file (it logs a line per request, more
// than a pipe nobody reads would hold) and its first stdout line read.
class Server {
public:
    // `unreadStderr`: stderr is a pipe that nobody reads instead of the file.
    explicit Server(std::vector<std::string> args, int listenPort = 0, bool unreadStderr = false)
        : port(listenPort == 0 ? FreePort() : listenPort) {
        if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
            args.insert(args.begin(), {"--listen", "127.0.0.1:" + std::to_string(port)});
        }
        args.insert(args.begin(), "serve");
        errPath = WriteTempFile("serve-" + std::to_string(port) + ".err", "");
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        int unread[2] = {-1, -1};
        if (unreadStderr) {
            EXPECT_EQ(::pipe2(unread, O_CLOEXEC), 0);
            stderrPipe = unread[0];
        }
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            DieWithTestProgram(parent);
            const int err = unreadStderr ? unread[1] : ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
            ::dup2(out[1], 1);
            ::dup2(err, 2);
            std::vector<char*> argv = {const_cast<char*>(PRNIF_TOOL_PATH)};
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(PRNIF_TOOL_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (unreadStderr) {
            ::close(unread[1]);
        }
        outFd = out[0];
        // The first line: the page's address, printed once it listens (bounded: 10 s).
        const Clock::time_point deadline = Clock::now() + 10s;
        char c = 0;
        pollfd wait{outFd, POLLIN, 0};
        while (Clock::now() < deadline && ::poll(&wait, 1, 100) >= 0) {
            if ((wait.revents & (POLLIN | POLLHUP)) != 0) {
                if (::read(outFd, &c, 1) != 1 || c == '\n') {
                    break;
                }
                address += c;
            }
        }
        Connection page(port);
        page.Send(Request("GET", "/", port));
        const std::string& text = page.ReadAnswer();
        const std::string marker = "name=\"prnif-token\" content=\"";
        const size_t at = text.find(marker);
        if (at != std::string::npos) {
            token = text.substr(at + marker.size(), text.find('"', at + marker.size()) - at - marker.size());
        }
    }
    ~Server() {
        Stop();
        if (stderrPipe >= 0) {
            ::close(stderrPipe);
        }
    }

    // Exit code (-1: killed after 20 s).
    int Stop() {
        if (pid <= 0) {
            return exitCode;
        }
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid = -1;
                ::close(outFd);
                return exitCode;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        ::close(outFd);
        return exitCode = -1;
    }
    std::string Log() const {
        std::ifstream in(errPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Kilobytes: the server's resident set now and its peak so far.
    long Memory(const char* field) const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(field, 0) == 0) {
                return std::stol(line.substr(std::strlen(field)));
            }
        }
        return -1;
    }
    std::string TokenHeader() const { return "X-Prnif-Token: " + token; }
    std::string OriginHeader() const { return "Origin: http://127.0.0.1:" + std::to_string(port); }
    // The page and what it asks for first, each on a new connection as a
    // browser opening it does: milliseconds, or -1 when one failed.
    long LoadPage() const {
        const Clock::time_point start = Clock::now();
        for (const char* path : {"/", "/app.js", "/app.css", "/api/printers", "/api/items"}) {
            Connection c(port);
            c.Send(Request("GET", path, port, {TokenHeader()}));
            c.ReadAnswer(2000ms);
            if (c.Status() != 200) {
                return -1;
            }
        }
        return Millis(Clock::now() - start);
    }

    int port;
    pid_t pid = -1;
    std::string address;
    std::string token;

private:
    int outFd = -1;
    int stderrPipe = -1;
    int exitCode = -1;
    std::string errPath;
};

// The established connections the server side of `port` holds now.
int OpenConnections(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    int count = 0;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.size() >= 5 && local.substr(local.size() - 5) == wanted && state == "01") {
            ++count;
        }
    }
    return count;
}

TEST(WebLimits, ASecondServerOnAPortInUseFailsNamingIt) {
    Server first({});
    ASSERT_FALSE(first.token.empty());
    const ToolRun second = RunTool({"serve", "--listen", "127.0.0.1:" + std::to_string(first.port)}, 10s);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.err, HasSubstr("127.0.0.1:" + std::to_string(first.port)));
    EXPECT_THAT(second.err, HasSubstr("in use"));
    EXPECT_TRUE(second.out.empty()) << second.out;
    // Every connection still reaches the first one, with its token.
    for (int i = 0; i < 20; ++i) {
        Connection c(first.port);
        c.Send(Request("GET", "/api/printers", first.port, {first.TokenHeader()}));
        c.ReadAnswer();
        ASSERT_EQ(c.Status(), 200) << c.Text();
    }
}

// On 0.0.0.0 the page is reached by this machine's addresses and the names
// given; every other Host is still refused. Only loopback is talked to.
TEST(WebLimits, AWildcardListenAcceptsThisMachinesAddressesAndTheAllowedNames) {
    const std::string token = "a-token-of-twenty-characters";
    const int port = FreePort();
    Server served({"--listen", "0.0.0.0:" + std::to_string(port), "--token", token, "--allow-host", "till-3.shop",
                   "--allow-host", "Desk.Example"},
                  port);
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
            addresses.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    // The address announced is one of them, not loopback when there is another.
    const bool onlyLoopback =
        std::all_of(addresses.begin(), addresses.end(), [](const std::string& a) { return a.rfind("127.", 0) == 0; });
    bool announced = false;
    for (const std::string& address : addresses) {
        announced = announced || served.address == "http://" + address + ":" + std::to_string(port) + "/";
    }
    EXPECT_TRUE(announced) << served.address;
    EXPECT_EQ(served.address.rfind("http://127.", 0) == 0, onlyLoopback) << served.address;

    const auto status = [&](const std::string& host) {
        Connection c(port);
        c.Send("GET /api/printers HTTP/1.1\r\nHost: " + host + "\r\nX-Prnif-Token: " + token + "\r\n\r\n");
        c.ReadAnswer();
        return c.Status();
    };
    const std::string p = ":" + std::to_string(port);
    for (const std::string& address : addresses) {
        EXPECT_EQ(status(address + p), 200) << address;
        EXPECT_EQ(status(address + ":1"), 403) << address << " on another port";
    }
    EXPECT_EQ(status("till-3.shop" + p), 200);
    EXPECT_EQ(status("desk.example" + p), 200);
    EXPECT_EQ(status("localhost" + p), 200);
    for (const std::string& foreign :
         {"evil.example" + p, "192.0.2.1" + p, "till-3.shop.evil.example" + p, "[::1]" + p}) {
        EXPECT_EQ(status(foreign), 403) << foreign;
    }
}

// Streams live on the writer thread: 200 of them leave the page as quick as
// ever and all get the events; beyond the caps a stream is refused plainly.
TEST(WebLimits, TwoHundredOpenEventStreamsHoldNoWorkerAndTheCapsRefuseClearly) {
    Server served({});
    const auto open = [&](const std::string& from, const std::string& path) {
        auto c = std::make_unique<Connection>(served.port, from);
        c->Send(Request("GET", path, served.port, {served.TokenHeader()}));
        c->ReadUntil([](const std::string& t) {
            return t.find(": connected") != std::string::npos || t.find("\r\n\r\n{") != std::string::npos;
        });
        return c;
    };
    std::vector<std::unique_ptr<Connection>> streams;
    for (int i = 0; i < 200; ++i) { // 20 clients with 10 pages each, half of them on one printer's stream
        const std::string from = "127.0.1." + std::to_string(1 + i / 10);
        streams.push_back(open(from, i % 2 == 0 ? "/api/events" : "/api/printers/0/events"));
        ASSERT_THAT(streams.back()->Text(), HasSubstr("text/event-stream")) << i << ": " << streams.back()->Text();
    }
    for (int round = 0; round < 3; ++round) {
        const long took = served.LoadPage();
        EXPECT_GE(took, 0);
        EXPECT_LT(took, 1000) << "the page took " << took << " ms with 200 streams open";
    }
    // An operation's events reach every stream.
    Connection refresh(served.port);
    refresh.Send(Request("GET", "/api/printers/0/settings", served.port, {served.TokenHeader()}));
    refresh.ReadAnswer(10000ms);
    ASSERT_EQ(refresh.Status(), 200);
    for (size_t i = 0; i < streams.size(); ++i) {
        const std::string& text =
            streams[i]->ReadUntil([](const std::string& t) { return t.find("event: end") != std::string::npos; });
        EXPECT_THAT(text, HasSubstr("event: start")) << i;
        EXPECT_THAT(text, HasSubstr("\"operation\":\"refresh\"")) << i;
        EXPECT_THAT(text, HasSubstr("event: end")) << i;
    }

    // One client: 16 streams (one per open page), then a refusal; a closed one frees its place.
    std::vector<std::unique_ptr<Connection>> mine;
    for (int i = 0; i < 16; ++i) {
        mine.push_back(open("127.0.2.1", "/api/events"));
        ASSERT_THAT(mine.back()->Text(), HasSubstr(": connected")) << i;
    }
    auto refused = open("127.0.2.1", "/api/events");
    refused->ReadAnswer();
    EXPECT_EQ(refused->Status(), 429) << refused->Text();
    EXPECT_EQ(refused->Body().value("error", ""), "too-many-streams");
    EXPECT_THAT(refused->Body().value("message", ""), HasSubstr("16 event streams"));
    mine.pop_back();
    bool reopened = false;
    for (int i = 0; i < 100 && !reopened; ++i) { // the writer notices the close within moments
        std::this_thread::sleep_for(20ms);
        reopened = open("127.0.2.1", "/api/events")->Text().find(": connected") != std::string::npos;
    }
    EXPECT_TRUE(reopened);

    // All clients together: 256, then 503 for anyone.
    for (int i = static_cast<int>(streams.size() + mine.size()); i < 256; ++i) {
        streams.push_back(open("127.0.3." + std::to_string(1 + i / 16), "/api/events"));
    }
    auto full = open("127.0.4.1", "/api/events");
    full->ReadAnswer();
    EXPECT_EQ(full->Status(), 503) << full->Text();
    EXPECT_EQ(full->Body().value("error", ""), "too-many-streams");
    EXPECT_LT(served.LoadPage(), 1000);
}

// Requests that come too slowly are cut after a few seconds with 408 and
// cost no worker meanwhile; idle kept-alive connections are closed.
TEST(WebLimits, SlowHeadersAndSlowBodiesAreCutAndTheUsualRequestsGoOn) {
    Server served({});
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 150; ++i) {
        slow.push_back(std::make_unique<Connection>(served.port, "127.0.5." + std::to_string(1 + i / 50)));
        if (i % 2 == 0) { // headers that never end
            slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port) + "\r\n");
        } else { // a body that trickles
            slow.back()->Send(Request("POST", "/api/printers/0/check", served.port,
                                      {served.TokenHeader(), served.OriginHeader(), "Content-Type: application/json",
                                       "Content-Length: 4000"}));
        }
    }
    Connection idle(served.port);
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < 3s) { // one more byte from each every half second
        for (auto& c : slow) {
            c->Send("X");
        }
        const long took = served.LoadPage();
        EXPECT_GE(took, 0);
        EXPECT_LT(took, 1000) << "the page took " << took << " ms beside 150 slow clients";
        std::this_thread::sleep_for(500ms);
    }
    for (size_t i = 0; i < slow.size(); ++i) {
        slow[i]->ReadUntil([](const std::string&) { return false; }, 4000ms);
        EXPECT_TRUE(slow[i]->Closed()) << i;
        EXPECT_EQ(slow[i]->Status(), 408) << i << ": " << slow[i]->Text();
        EXPECT_EQ(slow[i]->Body().value("error", ""), "timeout");
    }
    idle.ReadUntil([](const std::string&) { return false; }, 3000ms);
    EXPECT_TRUE(idle.Closed());
    EXPECT_EQ(idle.Text(), ""); // closed without a word: it asked nothing
}

// Clients that ask for many answers and take none (a small receive window,
// never read) cost the server buffers, not workers: the page loads meanwhile,
// a client that reads late gets every answer whole, and one that never reads
// is closed once its answer has waited the write time (5 s).
TEST(WebLimits, ClientsThatDoNotReadTheirAnswersHoldNoWorker) {
    Server served({});
    const std::string asked = Request("GET", "/app.js", served.port, {served.TokenHeader()});
    // 4.5 MB, more than the kernel buffers of a connection hold; the most a
    // connection is answered before it is closed.
    constexpr int kAnswers = 100;
    std::string pipelined;
    for (int i = 0; i < kAnswers; ++i) {
        pipelined += asked;
    }
    // More clients than the server has workers (a worker a core and one a
    // printer) on a machine of up to 20 cores.
    std::vector<std::unique_ptr<Connection>> stuck;
    for (int i = 0; i < 24; ++i) {
        stuck.push_back(std::make_unique<Connection>(served.port, "127.0.6." + std::to_string(1 + i), 4096));
        ASSERT_TRUE(stuck.back()->Connected());
        ASSERT_TRUE(stuck.back()->Send(pipelined));
    }
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(300ms); // every worker has had its answers to send
    while (Clock::now() - start < 1500ms) {
        const long took = served.LoadPage();
        EXPECT_GE(took, 0);
        EXPECT_LT(took, 1000) << "the page took " << took << " ms beside 24 clients that do not read";
        std::this_thread::sleep_for(200ms);
    }
    // The first one reads now: every answer arrives whole.
    Connection& late = *stuck.front();
    late.ReadUntil(
        [&](const std::string& text) {
            size_t count = 0;
            for (size_t at = text.find("HTTP/1.1 200 OK"); at != std::string::npos;
                 at = text.find("HTTP/1.1 200 OK", at + 1)) {
                ++count;
            }
            return count == kAnswers && text.size() >= kAnswers * 44000;
        },
        4000ms);
    EXPECT_GE(late.Text().size(), kAnswers * 44000u) << "the late reader got " << late.Text().size() << " bytes";
    // The others are closed once their answer has waited 5 s.
    const Clock::time_point waitedFrom = Clock::now();
    while (OpenConnections(served.port) > 1 && Clock::now() - waitedFrom < 8s) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(OpenConnections(served.port), 1);
    EXPECT_GE(Millis(Clock::now() - start), 4500) << "closed before the write time";
    EXPECT_THAT(served.Log(), HasSubstr("did not take its answer within 5000 ms"));
}

// Oversized requests are refused by their head, before the server holds any
// of them; the peak of the server's memory stays where it was.
TEST(WebLimits, BodiesAndHeadersAreBoundedWhateverTheFramingAndMemoryStaysFlat) {
    Server served({});
    ASSERT_EQ(served.LoadPage() >= 0, true);
    const long before = served.Memory("VmHWM:");
    ASSERT_GT(before, 0);
    const std::string post = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port) + "\r\n" +
                             served.OriginHeader() + "\r\nContent-Type: application/json\r\n";
    const std::string mebibyte(1024 * 1024, 'a');
    struct Case {
        const char* what;
        std::string head;
        std::string repeated; // sent up to 100 MiB after the head, while the server takes it
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a chunked body of 100 MiB", post + "Transfer-Encoding: chunked\r\n\r\n", "100000\r\n" + mebibyte + "\r\n",
         411, "length-required"},
        {"a declared 300 MiB body", post + "Content-Length: 314572800\r\n\r\n", mebibyte, 413, "too-large"},
        {"a million header lines", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port) + "\r\n",
         [] {
             std::string lines;
             for (int i = 0; i < 10000; ++i) {
                 lines += "X-Filler-" + std::to_string(i) + ": some value of a header line\r\n";
             }
             return lines;
         }(),
         431, "headers-too-large"},
        {"one endless header line", "GET / HTTP/1.1\r\nX-Long: ", mebibyte, 431, "headers-too-large"},
        {"a body without a length, then 100 MiB of it", post + "\r\n", mebibyte, 411, "length-required"},
    };
    for (const Case& c : cases) {
        Connection connection(served.port);
        ASSERT_TRUE(connection.Send(c.head)) << c.what;
        size_t sent = 0;
        const Clock::time_point start = Clock::now();
        while (sent < 100u * 1024 * 1024 && Clock::now() - start < 10s && connection.Send(c.repeated)) {
            sent += c.repeated.size();
            connection.ReadAnswer(0ms); // the refusal, before the close can reset it away
        }
        EXPECT_LT(sent, 100u * 1024 * 1024) << c.what << ": the server took it all";
        connection.ReadAnswer(2000ms);
        EXPECT_EQ(connection.Status(), c.status) << c.what << ": " << connection.Text().substr(0, 300);
        EXPECT_THAT(connection.Text(), HasSubstr("\"error\":\"" + c.error + "\"")) << c.what;
        EXPECT_THAT(connection.Text(), HasSubstr("Content-Security-Policy: default-src 'none'")) << c.what;
    }
    const long after = served.Memory("VmHWM:");
    EXPECT_LT(after - before, 16 * 1024) << "peak resident set grew from " << before << " kB to " << after << " kB";
    EXPECT_LT(served.LoadPage(), 1000);
    EXPECT_EQ(served.Stop(), 0);
    EXPECT_THAT(served.Log(), HasSubstr("refused 411 length-required"));
}

// slowhttptest's slowloris and slow-body attacks, 200 connections each: the
// page still loads within a second while they are open.
TEST(WebLimits, ThePageLoadsWithinASecondDuringSlowhttptestAttacks) {
    for (const char* mode : {"-H", "-B"}) {
        Server served({});
        const std::string url = std::string("http://127.0.0.1:") + std::to_string(served.port) +
                                (std::string(mode) == "-B" ? "/api/printers/0/check" : "/");
        const pid_t parent = ::getpid();
        const pid_t attack = ::fork();
        if (attack == 0) {
            DieWithTestProgram(parent);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("slowhttptest", "slowhttptest", mode, "-c", "200", "-r", "200", "-i", "1", "-s", "8192", "-l", "7",
                     "-p", "2", "-u", url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(attack, 0);
        int most = 0;
        std::vector<long> loads;
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(1500ms); // the attack opens its connections
        while (Clock::now() - start < 4500ms) {
            most = std::max(most, OpenConnections(served.port));
            loads.push_back(served.LoadPage());
            std::this_thread::sleep_for(250ms);
        }
        int status = 0;
        for (int i = 0; i < 1000 && ::waitpid(attack, &status, WNOHANG) != attack; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        if (::waitpid(attack, &status, WNOHANG) == 0) {
            ::kill(attack, SIGKILL);
            ::waitpid(attack, &status, 0);
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << "slowhttptest did not run";
        EXPECT_GE(most, 150) << mode << ": the attack held only " << most << " connections";
        ASSERT_FALSE(loads.empty());
        for (const long took : loads) {
            EXPECT_GE(took, 0) << mode;
            EXPECT_LT(took, 1000) << mode << ": the page took " << took << " ms during the attack";
        }
    }
}

// After the stop signal, while an apply leaves user setting mode, every
// request is refused as the server stopping and the open pages are told.
TEST(WebLimits, WhileStoppingEveryRequestGets503AndTheStreamsAreTold) {
    SimServer printer({"--listen", "tcp:127.0.0.1:0", "--state",
                       WriteTempFile("slow-printer.json", json{{"options", {{"replyDelayMs", 300}}}}.dump())});
    Server served({"--port", printer.Address(), "--timeout", "2000"});
    Connection stream(served.port);
    stream.Send(Request("GET", "/api/events", served.port, {served.TokenHeader()}));
    stream.ReadUntil([](const std::string& t) { return t.find(": connected") != std::string::npos; });
    Connection apply(served.port);
    apply.Send(Request("POST", "/api/printers/0/apply", served.port,
                       {served.TokenHeader(), served.OriginHeader(), "Content-Type: application/json"},
                       json{{"format", "prnif-settings"},
                            {"version", 1},
                            {"items",
                             {{"serial-item-2", 9},
                              {"serial-item-3", 9},
                              {"serial-item-4", 9},
                              {"bt-item-1", "Stopped"},
                              {"bt-item-a", "stopped too"},
                              {"interface-selection", 7}}}}
                           .dump()));
    // The interface selection's write is its own transaction, which runs to its
    // end whatever comes (two exchanges of 300 ms): the server is stopping for
    // at least that long after the signal. It is the last write, so the stop
    // stopped nothing.
    const auto atSelection = [](const std::string& t) {
        return t.find("\"step\":\"write interface-selection") != std::string::npos;
    };
    stream.ReadUntil(atSelection, 20000ms);
    ASSERT_TRUE(atSelection(stream.Text())) << stream.Text();
    ::kill(served.pid, SIGTERM);
    std::this_thread::sleep_for(50ms);
    Connection late(served.port);
    late.Send(Request("GET", "/api/printers", served.port, {served.TokenHeader()}));
    late.ReadAnswer();
    EXPECT_EQ(late.Status(), 503) << late.Text();
    EXPECT_EQ(late.Body().value("error", ""), "stopping");
    EXPECT_EQ(late.Body().value("message", ""), "the server is stopping");
    apply.ReadAnswer(20000ms);
    EXPECT_EQ(apply.Status(), 200) << "the apply under way is still answered: " << apply.Text();
    EXPECT_THAT(apply.Text(), HasSubstr("\"interrupted\":false"));
    EXPECT_THAT(apply.Text(),
                HasSubstr("the stop (the server is stopping) came after the last write: it stopped nothing"));
    stream.ReadUntil([](const std::string& t) { return t.find("0\r\n\r\n") != std::string::npos; });
    EXPECT_THAT(stream.Text(), HasSubstr("event: stopping\ndata: {\"message\":\"the server is stopping\"}"));
    EXPECT_EQ(served.Stop(), 0);
}

// Numbers beyond what the reader holds are the request's fault (400 with the
// path), the log has one line per request and no secret, and answers on a
// kept-alive connection come without a delayed-acknowledgement wait.
TEST(WebLimits, HugeNumbersAre400WithTheirPathTheLogKeepsNoSecretsAndRepliesDoNotWait) {
    SimServer printer(
        {"--listen", "tcp:127.0.0.1:0", "--state",
         WriteTempFile("secret-printer.json", json{{"state", {{"bluetooth", {{"Q", "S3cr3tPassKey"}}}}}}.dump())});
    Server served({"--port", printer.Address(), "--reveal"});
    const std::vector<std::string> json = {served.TokenHeader(), served.OriginHeader(),
                                           "Content-Type: application/json"};
    for (const auto& [body, path] : std::vector<std::pair<std::string, std::string>>{
             {R"({"format":"prnif-settings","version":1,"items":{"baud-rate":1e400}})", "$.items['baud-rate']"},
             {R"({"format":"prnif-settings","version":1,"items":{},"readOnly":{"interface-info":[1,-1e999]}})",
              "$.readOnly['interface-info'][1]"}}) {
        Connection c(served.port);
        c.Send(Request("POST", "/api/printers/0/check", served.port, json, body));
        c.ReadAnswer();
        EXPECT_EQ(c.Status(), 400) << c.Text();
        EXPECT_EQ(c.Body().value("path", ""), path) << c.Text();
        EXPECT_EQ(c.Body().value("error", ""), "invalid") << c.Text();
    }

    Connection kept(served.port);
    kept.Send(Request("GET", "/api/printers/0/settings", served.port, {served.TokenHeader()}));
    kept.ReadAnswer(10000ms);
    ASSERT_EQ(kept.Status(), 200);
    EXPECT_THAT(kept.Text(), HasSubstr("S3cr3tPassKey"));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 50; ++i) { // each would wait about 40 ms for the peer's delayed acknowledgement
        kept.Forget();
        ASSERT_TRUE(kept.Send(Request("GET", "/api/printers", served.port, {served.TokenHeader()})));
        kept.ReadAnswer();
        ASSERT_EQ(kept.Status(), 200) << i;
    }
    EXPECT_LT(Millis(Clock::now() - start), 750) << "50 requests on one connection";

    EXPECT_EQ(served.Stop(), 0);
    const std::string log = served.Log();
    EXPECT_THAT(log, HasSubstr("127.0.0.1 GET /api/printers/0/settings 200"));
    EXPECT_THAT(log, HasSubstr("127.0.0.1 POST /api/printers/0/check 400"));
    EXPECT_THAT(log, Not(HasSubstr("S3cr3tPassKey")));
    EXPECT_THAT(log, Not(HasSubstr(served.token)));
    EXPECT_THAT(log, Not(HasSubstr("1e400")));
}

// The log never holds the server up: with a stderr that nobody reads, far
// more requests than a pipe holds lines for are answered, and it still stops.
TEST(WebLimits, AStderrNobodyReadsHoldsNothingUp) {
    Server served({}, 0, true);
    for (int round = 0; round < 60; ++round) { // 3000 requests of about 80 bytes of log each: four pipes full
        Connection kept(served.port);
        for (int i = 0; i < 50; ++i) {
            kept.Forget();
            ASSERT_TRUE(kept.Send(Request("GET", "/api/printers/9/trace", served.port, {served.TokenHeader()})));
            kept.ReadAnswer(2000ms);
            ASSERT_EQ(kept.Status(), 404) << round << "." << i << ": " << kept.Text();
        }
    }
    EXPECT_EQ(served.Stop(), 0);
}

} // namespace
