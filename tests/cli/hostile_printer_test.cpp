// The tool against a hostile printer on loopback: a server that answers
// every request with bytes the test chooses. Whatever it sends, the tool
// never prints junk as an item's value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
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

// Answers each request it reads with `answer`, one client after the other.
class HostilePrinter {
public:
    explicit HostilePrinter(Bytes reply) : answer(std::move(reply)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        server = std::thread([this] { Serve(); });
    }
    ~HostilePrinter() {
        stop = true;
        server.join();
        ::close(listener);
    }
    std::string port;

private:
    void Serve() {
        while (!stop) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) {
                continue;
            }
            const int client = ::accept(listener, nullptr, nullptr);
            uint8_t request[512];
            while (!stop) {
                pollfd in{client, POLLIN, 0};
                if (::poll(&in, 1, 20) <= 0) {
                    continue;
                }
                if (::read(client, request, sizeof request) <= 0) {
                    break;
                }
                (void)!::write(client, answer.data(), answer.size());
            }
            ::close(client);
        }
    }
    Bytes answer;
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread server;
};

} // namespace

TEST(HostilePrinter, BtItemGetPrintsOnlyAWholeReplyOfTheItemAskedFor) {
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
    HostilePrinter honest({0x37, 0x4A, 0x31, 0x61, 0x62, 0x00});
    const ToolRun run = RunTool({"--port", honest.port, "bt-item", "get", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "item 1: 61 62  \"ab\"\n");
}

TEST(HostilePrinter, BtItemGetReadsItemAWhole) {
    // The simulator's item A travels in two parts; all of it is shown.
    const ToolRun run = RunTool({"bt-item", "get", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\"simulated item A, long enough for two parts\""));
}

TEST(HostilePrinter, AnAnswerWithoutItsNulIsCalledIncomplete) {
    // The interface selection's reply, cut before its closing NUL.
    HostilePrinter printer({0x37, 0x27, 0x31, 0x30, 0x1F, 0x32});
    const ToolRun run = RunTool({"--timeout", "200", "--port", printer.port, "show", "interface-selection"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("the printer's answer was incomplete"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("cannot be formed")));
}

TEST(HostilePrinter, WithJsonAFailureIsAnErrorObjectOnStdout) {
    HostilePrinter silent({});
    const ToolRun noReply = RunTool({"--timeout", "200", "--port", silent.port, "bt-item", "get", "1", "--json"});
    EXPECT_EQ(noReply.exitCode, 4) << noReply.err;
    const nlohmann::json error = nlohmann::json::parse(noReply.out)["error"];
    EXPECT_EQ(error["result"], -64);
    EXPECT_EQ(error["stage"], "reading Bluetooth item 1");
    EXPECT_THAT(error["message"].get<std::string>(), HasSubstr("no reply"));

    const ToolRun unreachable = RunTool({"--port", "tcp:127.0.0.1:1", "show", "--json"});
    EXPECT_EQ(unreachable.exitCode, 3) << unreachable.err;
    EXPECT_EQ(nlohmann::json::parse(unreachable.out)["error"]["stage"], "connecting");
}
