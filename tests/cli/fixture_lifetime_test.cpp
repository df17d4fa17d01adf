// The tool's test fixtures do not outlive their test program: a program
// killed with SIGKILL, which runs no destructor, takes its `prnif` children
// with it, and the files a test makes are gone when the test ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tool_process.h"

namespace {

// The helpers' processes below die with this test program too.
void DieWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(127);
    }
}

// What became of the killed program's child.
enum Outcome { kEnded = 0, kStillRunning = 1, kNoChild = 2 };

// Runs in a process of its own that takes in orphans (a child subreaper), so
// that it can wait for its grandchild: a stand-in test program starts a child
// with `start` and is killed with SIGKILL; its child must end at once (killed,
// or on a terminal by the hangup).
[[noreturn]] void KillAStandInProgram(const std::function<pid_t()>& start) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2];
    if (::pipe(report) != 0) {
        ::_exit(kNoChild);
    }
    const pid_t reaper = ::getpid();
    const pid_t program = ::fork();
    if (program == 0) {
        DieWithParent(reaper);
        ::close(report[0]);
        pid_t child = -1;
        try {
            child = start();
        } catch (...) {
        }
        if (::write(report[1], &child, sizeof child) != sizeof child) {
            ::_exit(1);
        }
        ::sleep(30); // killed long before
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    pollfd entry{report[0], POLLIN, 0};
    if (program < 0 || ::poll(&entry, 1, 10000) != 1 || ::read(report[0], &child, sizeof child) != sizeof child ||
        child <= 0) {
        ::_exit(kNoChild);
    }
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    for (int i = 0; i < 500; ++i) { // at most 5 s
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            ::_exit(kEnded);
        }
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::_exit(kStillRunning);
}

int OutcomeOf(const std::function<pid_t()>& start) {
    const pid_t test = ::getpid();
    const pid_t reaper = ::fork();
    if (reaper == 0) {
        DieWithParent(test);
        KillAStandInProgram(start);
    }
    int status = 0;
    if (reaper < 0 || ::waitpid(reaper, &status, 0) != reaper || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Each helper's child, a simulated printer, never stopped: the stand-in program is killed.
pid_t StartSimServer() {
    return (new SimServer({"--listen", "tcp:127.0.0.1:0"}))->Pid();
}
pid_t StartToolProcess() {
    return (new ToolProcess({"sim", "--listen", "tcp:127.0.0.1:0"}))->Pid();
}
pid_t StartTerminalRun() {
    return (new TerminalRun({"sim", "--listen", "tcp:127.0.0.1:0"}))->Pid();
}

} // namespace

TEST(ToolFixtures, ChildrenDieWithTheirTestProgramEvenWhenItIsKilled) {
    const std::vector<std::pair<const char*, pid_t (*)()>> starts = {
        {"SimServer", StartSimServer}, {"ToolProcess", StartToolProcess}, {"TerminalRun", StartTerminalRun}};
    for (const auto& [helper, start] : starts) {
        EXPECT_EQ(OutcomeOf(start), kEnded) << helper << " (1: outlived the program, 2: started none)";
    }
}

// A test that leaves files behind: a state file and the state the simulated
// printer saves beside it when it stops. Run twice in one program (as below),
// its second run finds nothing of the first.
TEST(ToolFixtures, ATestThatMakesFiles) {
    static std::filesystem::path folder;
    if (!folder.empty()) {
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
    const std::string state = WriteTempFile("made.json", R"({"state": {"baudRate": 57600}})");
    folder = std::filesystem::path(state).parent_path();
    SimServer server({"--listen", "tcp:127.0.0.1:0", "--state", state, "--save-state", state + ".saved"});
    server.Stop();
    EXPECT_TRUE(std::filesystem::exists(state + ".saved"));
}

TEST(ToolFixtures, NothingATestMakesIsLeftInTheTemporaryFolder) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/prnif-fixture-check-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // This program again, with its own temporary folder, for the test above twice.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        DieWithParent(parent);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::setenv("TMPDIR", folder.c_str(), 1);
        ::execl("/proc/self/exe", "test_cli", "--gtest_filter=ToolFixtures.ATestThatMakesFiles", "--gtest_repeat=2",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    pollfd entry{out[0], POLLIN, 0};
    for (ssize_t got = 1; got > 0 && ::poll(&entry, 1, 30000) == 1;) {
        got = ::read(out[0], buffer, sizeof buffer);
        output.append(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(out[0]);
    ::kill(pid, SIGKILL); // in case it hung
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        left.push_back(entry.path().string());
    }
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(left, std::vector<std::string>{}) << output;
}
