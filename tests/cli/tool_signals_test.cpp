// Stop requests that reach the tool outside a printer exchange: while it still
// reads its arguments and files, and while a TCP connect waits for a peer that
// never answers; and a line that names more than one command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <pty.h>
#include <termios.h>

#include "tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

// A loopback port whose connects hang: its listen queue is kept full and never
// accepted from, so the kernel drops every further connection request and a
// client's connect waits until its own time-out. It listens on every address,
// so the whole of 127.0.0.0/8 hangs on that port.
class HangingPort {
public:
    HangingPort() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(listener, 0) != 0) {
            throw std::runtime_error("cannot listen");
        }
        socklen_t length = sizeof any;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length);
        port = ntohs(any.sin_port);
        // A listen queue of 0 holds one connection: fill it, and one more
        // request in flight, so that nothing after them is answered.
        for (int& filler : fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(20ms);
        }
    }
    ~HangingPort() {
        for (const int filler : fillers) {
            ::close(filler);
        }
        ::close(listener);
    }
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;
    int port = 0;

private:
    int listener = -1;
    int fillers[2] = {-1, -1};
};

TEST(ToolSignals, CtrlCDuringATcpConnectEndsItAtOnceAsAnInterruption) {
    HangingPort hanging;
    ToolProcess tool({"--connect-timeout", "20000", "--port", "tcp:127.0.0.1:" + std::to_string(hanging.port), "show"});
    std::this_thread::sleep_for(300ms);
    tool.Signal(SIGINT);
    const ToolRun run = tool.Wait(10s);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr("stopped while connecting"));
    EXPECT_LT(run.took, 2s);
}

TEST(ToolSignals, CtrlCDuringASweepPrintsACompleteReportMarkedInterrupted) {
    // Every connect of the range hangs; the sweep is stopped long before the
    // first of them would time out.
    HangingPort hanging;
    TerminalRun run(
        {"find", "tcp:127.0.3.0/24:" + std::to_string(hanging.port), "--json", "--connect-timeout", "20000"});
    ASSERT_TRUE(run.WaitFor([](const std::string& out) { return out.find("sweeping") != std::string::npos; }, 10s))
        << run.Output();
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    run.TypeCtrlC();
    EXPECT_EQ(run.Finish(10s), 130) << run.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const std::string& out = run.Output();
    const size_t open = out.find("{\n");
    const size_t close = out.find("\n}\n");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << out;
    const nlohmann::json report = nlohmann::json::parse(out.substr(open, close + 2 - open));
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["printers"], nlohmann::json::array());
    EXPECT_LT(report["summary"]["addresses"], 254);
    EXPECT_THAT(out, HasSubstr("of 254 addresses checked"));
    EXPECT_THAT(out, HasSubstr("interrupted by SIGINT"));
}

TEST(ToolSignals, CtrlCDuringASpeedDetectionEndsItAndGivesThePortItsSettingsBack) {
    // A silent line set up as a person's terminal: eight rates would take
    // seconds; Ctrl-C ends the detection at once and the port is as it was.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios before{};
    ::tcgetattr(slave, &before);
    before.c_lflag |= ICANON | ECHO | ISIG;
    ::cfsetospeed(&before, B4800);
    ::cfsetispeed(&before, B4800);
    ::tcsetattr(slave, TCSANOW, &before);
    ::tcgetattr(slave, &before);
    TerminalRun run({"find", std::string("serial:") + name, "--probe-timeout", "600", "--json"});
    ASSERT_TRUE(run.WaitFor([](const std::string& out) { return out.find("bit/s") != std::string::npos; }, 10s))
        << run.Output();
    const auto start = std::chrono::steady_clock::now();
    run.TypeCtrlC();
    EXPECT_EQ(run.Finish(10s), 130) << run.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_THAT(run.Output(), HasSubstr("\"interrupted\": true"));
    EXPECT_THAT(run.Output(), HasSubstr("interrupted by SIGINT"));
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    ::close(master);
    ::close(slave);
}

TEST(ToolSignals, ASignalBeforeAnyPrinterIsOpenedIsAnInterruptionNotADeath) {
    // The settings file is a pipe that the tool blocks on while it reads its
    // input, long before it opens a printer: a stop request then must be
    // recorded like any later one, and the run end with 130 without sending.
    const ToolRun exported = RunTool({"export", "-"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const std::string fifo = WriteTempFile("settings-fifo.json", "");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string state = WriteTempFile("signal-state.json", "{}");
    ToolProcess tool({"--port", "sim:" + state, "apply", fifo});
    // Opening the pipe for writing succeeds once the tool has it open for reading.
    int writer = -1;
    for (int tries = 0; tries < 500 && writer < 0; ++tries) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_GE(writer, 0) << "the tool never opened its settings file";
    tool.Signal(SIGINT);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(::write(writer, exported.out.data(), exported.out.size()), static_cast<ssize_t>(exported.out.size()));
    ::close(writer);
    const ToolRun run = tool.Wait(10s);
    ::unlink(fifo.c_str());
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr("SIGINT"));
}

TEST(ToolArguments, ALineWithASecondCommandIsAUsageErrorAndRunsNeither) {
    const std::string state = WriteTempFile("two-commands.json", "{}");
    const std::string written = WriteTempFile("two-commands-export.json", "");
    ::unlink(written.c_str());
    const std::vector<std::string> cases[] = {
        {"show", "baud-rate", "set", "baud-rate=1200"}, {"find", "export", written}, {"set", "usb-class=1", "show"},
        {"bt-security", "show", "set", "R=1"},          {"export", written, "find"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> full = {"--port", "sim:" + state};
        full.insert(full.end(), args.begin(), args.end());
        const ToolRun run = RunTool(full);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr("one command per run"));
        EXPECT_EQ(run.out, "");
        struct stat info {};
        EXPECT_NE(::stat(written.c_str(), &info), 0) << "a file was written";
    }
    // Nothing reached the printer: its state is still the default one.
    const ToolRun show = RunTool({"--port", "sim:" + state, "show", "baud-rate", "usb-class"});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_THAT(show.out, Not(HasSubstr("1200")));
}

} // namespace
