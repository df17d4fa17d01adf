// The tool against a hostile printer on loopback: a server that answers
// every request with bytes the test chooses. Whatever it sends, the tool
// never prints junk as an item's value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tool_process.h"

using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

namespace {

// One step of a scripted answer: after `pauseBefore`, `bytes` are sent,
// `repeat` times (each repeat after its pause).
struct Step {
    // May be empty: the step then sends nothing but still waits its pause and takes in what the
    // client has sent. A script of one empty step is a printer that never replies.
    Bytes bytes;
    std::chrono::milliseconds pauseBefore{0};
    // The pause comes before every round, so {0x41} with 200 ms and 50 rounds is one byte at a
    // time over about 10 s.
    int repeat = 1;
};

// Answers each request it reads by its script, one client after the other.
// Every pause is bounded and looks at the stop flag, so the peer ends with its test.
class HostilePrinter {
public:
    // A plain reply becomes a script of one step with no pause and one round, so every request
    // gets the same bytes again.
    explicit HostilePrinter(Bytes reply) : HostilePrinter(std::vector<Step>{Step{std::move(reply)}}) {}
    // The thread starts last, once the script, the listening socket and the port are set. It reads
    // them without a lock, which holds because nothing changes them until it has been joined.
    explicit HostilePrinter(std::vector<Step> steps) : script(std::move(steps)) {
        listener = ListenOnLoopback(&port);
        server = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends the thread's loops, the join waits for it, and then the
    // listener is closed. Closed earlier, its descriptor number could be reused while the thread
    // still polls it.
    ~HostilePrinter() {
        stop = true;
        server.join();
        ::close(listener);
    }
    // Filled in by the constructor and handed to the tool as the whole value of --port.
    std::string port;

private:
    // True for a hangup or an error as well as for data, so the read that follows returns at once
    // and shows that the client is gone. A timeout of 0 just looks, without waiting.
    static bool Readable(int fd, int timeoutMs) {
        pollfd in{fd, POLLIN, 0};
        return ::poll(&in, 1, timeoutMs) > 0;
    }
    // Sends the script's answer; false once the client is gone.
    bool Answer(int client) {
        // Steps run in order within one answer. When the stop flag cuts the script short the
        // result is still true, and the caller's own loop then sees the flag.
        for (const Step& step : script) {
            for (int round = 0; round < step.repeat && !stop; ++round) {
                const auto due = std::chrono::steady_clock::now() + step.pauseBefore;
                // The pause is slept in slices of 5 ms, so that the destructor's join need not
                // wait out a long one.
                while (!stop && std::chrono::steady_clock::now() < due) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // A printer that keeps sending takes the tool's next commands and goes on.
                uint8_t request[512];
                // Commands that arrive during an answer are taken here and start no answer of
                // their own. In the late tail case the head goes out, the tool gives up after 300
                // ms and sends its next command, and the tail due at 400 ms then stands as the
                // reply to that one.
                while (Readable(client, 0)) {
                    if (::recv(client, request, sizeof request, MSG_DONTWAIT) <= 0) {
                        return false;
                    }
                }
                size_t sent = 0;
                // One send may take just a part of the bytes, so the rest is sent from the offset
                // reached. With empty bytes the loop does not run at all.
                while (sent < step.bytes.size() && !stop) {
                    pollfd out{client, POLLOUT, 0};
                    if (::poll(&out, 1, 20) <= 0) {
                        continue;
                    }
                    // MSG_NOSIGNAL turns a write to a closed connection into an error return.
                    // Without it SIGPIPE would end the whole test program when the tool hangs up
                    // in the middle of a long answer.
                    const ssize_t now =
                        ::send(client, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
                    if (now <= 0) {
                        return false;
                    }
                    sent += static_cast<size_t>(now);
                }
            }
        }
        return true;
    }
    void Serve() {
        while (!stop) {
            // The wait is 20 ms at a time so that the stop flag is noticed even if no client ever
            // connects.
            if (!Readable(listener, 20)) {
                continue;
            }
            const int client = ::accept(listener, nullptr, nullptr);
            uint8_t request[512];
            while (!stop) {
                if (!Readable(client, 20)) {
                    continue;
                }
                // The request is not examined: whatever one read returns counts as one request and
                // sets off the script. End of file, a read error or a failed answer ends this
                // client, and the next one is accepted.
                if (::read(client, request, sizeof request) <= 0 || !Answer(client)) {
                    break;
                }
            }
            ::close(client);
        }
    }
    std::vector<Step> script;
    int listener = -1;
    // Written by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> stop{false};
    std::thread server;
};

// Adds no closing NUL. Callers join {0x00} on where a reply needs one, which lets them build a
// reply with or without it.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

} // namespace

TEST(HostilePrinter, BtItemGetPrintsOnlyAWholeReplyOfTheItemAskedFor) {
    // The first and last rows are the honest reply used further down with bytes added or its NUL
    // removed, and the second differs from it in the item's digit. Each row thus breaks one rule
    // and leaves the rest of the reply alone.
    const std::pair<const char*, Bytes> refused[] = {
        {"correct reply and trailing junk", {0x37, 0x4A, 0x31, 0x61, 0x62, 0x00, 0xFF, 0xFE}},
        {"another item's reply", {0x37, 0x4A, 0x32, 0x61, 0x62, 0x00}},
        {"no item reply at all", {0x41, 0x42, 0x43, 0x44, 0x45, 0x00}},
        {"a reply cut before its NUL", {0x37, 0x4A, 0x31, 0x61, 0x62}},
    };
    for (const auto& [name, reply] : refused) {
        SCOPED_TRACE(name);
        HostilePrinter printer(reply);
        const ToolRun run = RunTool({"--timeout", "300", "--port", printer.port, "bt-item", "get", "1"});
        EXPECT_NE(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr("reading Bluetooth item 1"));
    }
    // The counterpart to the refusals: a tool that turned down every reply would pass the loop
    // above but fails here.
    HostilePrinter honest({0x37, 0x4A, 0x31, 0x61, 0x62, 0x00});
    const ToolRun run = RunTool({"--port", honest.port, "bt-item", "get", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "item 1: 61 62  \"ab\"\n");
}

TEST(HostilePrinter, BtItemGetReadsItemAWhole) {
    // The simulator's item A travels in two parts; all of it is shown.
    const ToolRun run = RunTool({"bt-item", "get", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The text is checked to its last word, so a tool that stopped after the first part would not
    // pass.
    EXPECT_THAT(run.out, HasSubstr("\"simulated item A, long enough for two parts\""));
}

TEST(HostilePrinter, AnAnswerWithoutItsNulIsCalledIncomplete) {
    // The interface selection's reply, cut before its closing NUL.
    HostilePrinter printer({0x37, 0x27, 0x31, 0x30, 0x1F, 0x32});
    const ToolRun run = RunTool({"--timeout", "200", "--port", printer.port, "show", "interface-selection"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // For `show` the reason an item failed stands in its table on stdout, unlike `bt-item get`
    // above, which leaves stdout empty and writes to stderr.
    EXPECT_THAT(run.out, HasSubstr("the printer's answer was incomplete"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("cannot be formed")));
}

TEST(HostilePrinter, WithJsonAFailureIsAnErrorObjectOnStdout) {
    // The type is spelled out to choose the constructor that takes a single reply. The server
    // reads the command and sends nothing, so the connection succeeds and the failure is a missing
    // reply.
    HostilePrinter silent(Bytes{});
    const ToolRun noReply = RunTool({"--timeout", "200", "--port", silent.port, "bt-item", "get", "1", "--json"});
    EXPECT_EQ(noReply.exitCode, 4) << noReply.err;
    const nlohmann::json error = nlohmann::json::parse(noReply.out)["error"];
    EXPECT_EQ(error["result"], -64);
    EXPECT_EQ(error["stage"], "reading Bluetooth item 1");
    EXPECT_THAT(error["message"].get<std::string>(), HasSubstr("no reply"));

    // Here the connection itself fails, so the exit code is 3 and not the 4 of a printer that was
    // reached but did not reply.
    const ToolRun unreachable = RunTool({"--port", "tcp:127.0.0.1:1", "show", "--json"});
    EXPECT_EQ(unreachable.exitCode, 3) << unreachable.err;
    EXPECT_EQ(nlohmann::json::parse(unreachable.out)["error"]["stage"], "connecting");
}

TEST(HostilePrinter, BytesThatAreNotOneWellFormedReplyAreRefusedWithinTheTimeout) {
    using std::chrono::milliseconds;
    // Well formed when sent alone. The first two cases put it in front of further bytes, so a tool
    // that accepted the leading reply and ignored the rest would print the name.
    const Bytes name = Join({{0x37, 0x4A, 0x31}, Text("Simulated Printer"), {0x00}});
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::vector<std::string> args; // after --timeout 300 --port PORT
        int exitCode;
        const char* says;   // in stdout and stderr together
        // Chosen as what a careless reader would print. 4294967299 is 2^32 + 3, which cut to 32
        // bits is 3, so "usb-class" followed by 3 must not appear. In the late tail, 0x34 is the
        // digit 4, which must not become the USB class.
        const char* never;  // a value that must not be shown
        milliseconds limit; // the whole run, against seconds before
    };
    // The streams last longer than their limits if read to the end. The trickling text sends 200
    // bytes 40 ms apart, about 8 s against a limit of 3 s, and no gap reaches the 300 ms timeout:
    // a timeout that began anew with each byte would fail. The lone junk bytes take 10 s against 6
    // s, and the junk stream is 2500 times 4096 bytes, about 10 MB.
    const Case cases[] = {
        {"a reply with junk ending in NUL behind it",
         {{Join({name, {0xFF, 0xFE, 0x37, 0x4A, 0x31, 0x00}})}},
         {"bt-item", "get", "1"},
         1,
         "more bytes follow the complete Bluetooth item reply",
         "Simulated Printer",
         milliseconds(3000)},
        {"a doubled reply",
         {{Join({name, name})}},
         {"bt-item", "get", "1"},
         1,
         "more bytes follow",
         "Simulated Printer",
         milliseconds(3000)},
        {"a number of more than 32 bits",
         {{Join({{0x37, 0x52, 0x31, 0x1F}, Text("4294967299"), {0x00}})}},
         {"show", "usb-class"},
         1,
         "value 4294967299 does not fit 32 bits",
         "usb-class            3",
         milliseconds(3000)},
        // The head of each reply, then its tail after more than the timeout:
        // the tail of one item's reply reaches the tool after the next command.
        {"a late tail",
         {{{0x37, 0x27, 0x31, 0x30}}, {{0x1F, 0x34, 0x00}, milliseconds(400)}},
         {"show", "interface-selection", "usb-class"},
         1,
         "does not start as a USB class reply",
         "usb-class            4",
         milliseconds(5000)},
        {"a stream of junk",
         {{Bytes(4096, 0x41), milliseconds(0), 2500}},
         {"show"},
         1,
         "does not start as",
         "AAAA",
         milliseconds(6000)},
        {"one junk byte every 200 ms",
         {{{0x41}, milliseconds(200), 50}},
         {"show"},
         1,
         "does not start as",
         "AAAA",
         milliseconds(6000)},
        {"a text that trickles on",
         {{{0x37, 0x4A, 0x31}}, {{0x61}, milliseconds(40), 200}},
         {"bt-item", "get", "1"},
         1,
         "reading Bluetooth item 1",
         "aaaa",
         milliseconds(3000)},
        {"a 10 MB reply",
         {{Join({{0x37, 0x4A, 0x31}, Bytes(10 << 20, 0x61), {0x00}})}},
         {"bt-item", "get", "1"},
         1,
         "runs past 255 bytes",
         "aaaa",
         milliseconds(3000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new printer for each case, so no bytes or connection of one script reach the next.
        HostilePrinter printer(c.script);
        std::vector<std::string> args = {"--timeout", "300", "--port", printer.port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(args, std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
        // The message may come on either stream, but the forbidden text is looked for on stdout
        // alone, where values are printed.
        EXPECT_THAT(run.out, ::testing::Not(HasSubstr(c.never)));
        EXPECT_LT(run.took, c.limit);
    }
}

TEST(HostilePrinter, ADeviceOfNoiseIsNoPrinterAndCostsItsTimeoutPerItemAtMost) {
    // Reads from this device neither block nor end, so the run is not stopped by silence or end of
    // file; the tool has to give up by itself.
    const ToolRun run =
        RunTool({"--timeout", "300", "--port", "dev:/dev/urandom", "show", "interface-info"}, std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("0x")));
    EXPECT_LT(run.took, std::chrono::milliseconds(3000));
}

TEST(HostilePrinter, AValueOutsideItsRangeIsFlaggedAndNeverExportedAsASetting) {
    // USB class 200, where the item holds 0 to 9.
    HostilePrinter printer(Join({{0x37, 0x52, 0x31, 0x1F}, Text("200"), {0x00}}));
    const ToolRun table = RunTool({"--port", printer.port, "show", "usb-class"});
    // The reply is well formed and was read, so `show` succeeds and just flags the value. Export
    // is stricter and exits with 1 below.
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("200 (out of range)  200 is outside its range (a whole number from 0 to 9)"));

    const ToolRun json = RunTool({"--port", printer.port, "show", "usb-class", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json shown = nlohmann::json::parse(json.out);
    // The number moves from "items" to "outOfRange", so a script that reads "items" does not take
    // 200 for a setting.
    EXPECT_FALSE(shown["items"].contains("usb-class")) << json.out;
    EXPECT_EQ(shown["outOfRange"]["usb-class"]["value"], 200);

    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("prnif-range-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "printer.json") << R"({"state": {"usbClass": 200}})"; }
    // Export reads many items, and the scripted printer would answer each with the USB class
    // reply. The simulator holds the same bad value but answers the other items properly, as the
    // check of interface-selection needs.
    const ToolRun exported = RunTool({"--port", "sim:" + (folder / "printer.json").string(), "export", "-"});
    std::filesystem::remove_all(folder);
    EXPECT_EQ(exported.exitCode, 1) << exported.err;
    EXPECT_THAT(exported.err, HasSubstr("usb-class not exported: 200 is outside its range"));
    // Exit 1 does not mean an empty output: the file is still written whole, with the readable
    // items and the reason for the one left out.
    const nlohmann::json file = nlohmann::json::parse(exported.out);
    EXPECT_FALSE(file["items"].contains("usb-class"));
    EXPECT_THAT(file["metadata"]["notRead"]["usb-class"].get<std::string>(), HasSubstr("not exported"));
    EXPECT_TRUE(file["items"].contains("interface-selection"));
}

TEST(HostilePrinter, TheSimulatorsFaultOptionsOverTcpMeetTheReplyForms) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        const char* config; // the simulator's --state file
        std::vector<std::string> args;
        int exitCode;
        const char* says;
        milliseconds limit;
    };
    // The part size of 5 cuts the 43 characters of item A into nine parts, the last of three. The
    // silent printer gives two replies while three items are asked for, so at least one goes
    // unanswered.
    const Case cases[] = {
        // Noise in front of every reply, after the command: no reply of the form.
        {"stale bytes before every reply",
         R"({"options": {"staleBytes": [33, 33, 13]}})",
         {"show", "interface-selection"},
         1,
         "does not start as a customized setting reply",
         milliseconds(3000)},
        // Item 'A' in nine parts, each asked for by its acknowledgement.
        {"item A in small parts",
         R"({"options": {"itemAPartSize": 5}})",
         {"show", "bt-item-a"},
         0,
         "\"simulated item A, long enough for two parts\"",
         milliseconds(3000)},
        {"a printer that falls silent",
         R"({"options": {"silentAfterReplies": 2}})",
         {"show", "interface-selection", "usb-class", "interface-info"},
         1,
         "no reply from the printer",
         milliseconds(3000)},
    };
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("prnif-faults-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path config = folder / "sim.json";
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before the simulator starts and reads it. Each case overwrites the same file,
        // after the simulator of the case before has gone.
        std::ofstream(config) << c.config;
        SimServer sim({"--listen", "tcp:127.0.0.1:0", "--state", config.string()});
        std::vector<std::string> args = {"--timeout", "300", "--port", sim.Address()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(args, std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
        EXPECT_LT(run.took, c.limit);
    }
    std::filesystem::remove_all(folder);
}

// Each failure message says what the printer did, not what it did not.
TEST(HostilePrinter, MessagesSayWhatThePrinterDid) {
    HostilePrinter junk({0x41, 0x42, 0x43, 0x44});
    SimServer busy({"--listen", "tcp:127.0.0.1:0"});
    struct Case {
        const char* name;
        // A function and not a list, because it runs in the loop just before the tool does. The
        // connection that keeps the simulator busy is thus opened in its own case and not while
        // the table is built.
        std::function<std::vector<std::string>()> args; // the run; may set up its printer
        int exitCode;
        const char* says;
        const char* notSays;
    };
    const auto simFile = [](const char* name, const nlohmann::json& config) {
        return "sim:" + WriteTempFile(name, config.dump());
    };
    // Set by the busy case and closed after the loop: the connection must stay open while the tool
    // runs, or the simulator would be free to serve it.
    int held = -1;
    const Case cases[] = {
        {"item A in more parts than the library reads",
         [&] {
             // Two characters to a part make 22 parts of the 43 characters of item A, where the
             // five to a part used above make nine and are read.
             return std::vector<std::string>{"--port", simFile("parts.json", {{"options", {{"itemAPartSize", 2}}}}),
                                             "show", "bt-item-a"};
         },
         1, "more parts than the library reads", "no reply"},
        {"bytes that are no reply",
         [&] {
             return std::vector<std::string>{"--timeout", "300", "--port", junk.port, "show", "interface-selection"};
         },
         1, "the printer's reply is malformed", "cannot be formed"},
        {"a text longer than the item holds",
         [&] {
             // Nested braces of name and value pairs become JSON objects here, so this is a state
             // with a "bluetooth" object whose "B" holds 300 characters.
             const nlohmann::json state = {{"state", {{"bluetooth", {{"B", std::string(300, 'x')}}}}}};
             return std::vector<std::string>{"--port", simFile("long.json", state), "show", "bt-item-b"};
         },
         1, "is longer than the item can hold", "NUL"},
        {"a simulator busy with another client",
         [&] {
             // A client of its own keeps the simulator busy.
             const std::string address = busy.Address();
             // Close-on-exec keeps this socket out of the tool's process, so the test alone
             // decides how long the connection lasts.
             held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_in to{};
             to.sin_family = AF_INET;
             to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
             EXPECT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
             // Nothing was answered, so the tool must not warn that the printer may still be in
             // setting mode.
             return std::vector<std::string>{"--port", address, "setting-mode", "enter"};
         },
         1, "closed the connection before answering anything", "may still be in"},
        {"a number no item takes in a state file",
         [&] {
             // 1e30 is a number in JSON but beyond any 64-bit integer. The message must name the
             // accepted range and not claim that the value is no number. The bad file fails the
             // opening of the port, hence exit 3.
             return std::vector<std::string>{"--port", simFile("huge.json", {{"state", {{"baudRate", 1e30}}}}), "show",
                                             "baud-rate"};
         },
         3, "state.baudRate: expected a whole number from 0 to", "expected a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunTool(c.args());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
        EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr(c.notSays)));
    }
    // Still -1 if the busy case never opened its socket.
    if (held >= 0) {
        ::close(held);
    }
}
