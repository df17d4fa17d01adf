// Child processes for the end-to-end tests, with bounded waits throughout.
#include "tool_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// PRNIF_TOOL_UNDER_TEST: the command that runs another build of the tool (words
// separated by spaces, e.g. a Wine runner and prnif.exe); empty for the native tool.
std::string OtherToolUnderTest() {
    const char* given = std::getenv("PRNIF_TOOL_UNDER_TEST");
    return given != nullptr ? given : "";
}

// The command that runs the tool under test.
std::vector<std::string> ToolCommand(bool underTest) {
    const std::string given = OtherToolUnderTest();
    if (!underTest || given.empty()) {
        return {PRNIF_TOOL_PATH};
    }
    std::vector<std::string> words;
    std::istringstream in(given);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// A Windows tool (under Wine) ends its text lines in CR LF, as the C runtime's
// text mode does there; the tests compare the lines themselves.
void UnixLineEnds(std::string& text) {
    if (OtherToolUnderTest().empty()) {
        return;
    }
    size_t kept = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
            text[kept++] = text[at];
        }
    }
    text.resize(kept);
}

// Called in a child right after fork: the kernel kills it when the test
// program ends, however that ends (an abort or SIGKILL runs no destructor).
// Should the program have ended before this ran, the child's parent is no
// longer the program and the child ends itself. The signal follows the thread
// that forked, so the tests start their children on their own thread. A tool
// under Wine passes it on: tests/wine/run-under-wine.sh gives wine the same.
void DieWithTestProgram(pid_t testProgram) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != testProgram) {
        ::_exit(127);
    }
}

// With `terminal`, stdout and stderr are each a pseudo-terminal of that size
// and COLUMNS is unset, as in a terminal window whose size only the terminal
// says.
pid_t Spawn(const std::vector<std::string>& args, int* outFd, int* errFd, bool stderrOnTerminal = false,
            bool underTest = true, const winsize* terminal = nullptr) {
    const std::vector<std::string> command = ToolCommand(underTest);
    int out[2];
    int err[2];
    if (terminal != nullptr) {
        if (::openpty(&out[0], &out[1], nullptr, nullptr, terminal) != 0 ||
            ::openpty(&err[0], &err[1], nullptr, nullptr, terminal) != 0) {
            throw std::runtime_error("openpty failed");
        }
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (terminal == nullptr && stderrOnTerminal) {
        if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else if (terminal == nullptr && ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        DieWithTestProgram(parent);
        if (terminal != nullptr) {
            ::unsetenv("COLUMNS");
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    *outFd = out[0];
    *errFd = err[0];
    return pid;
}

// Reads from both pipes until both close or the deadline passes; true when both closed.
bool Drain(int outFd, int errFd, std::string& out, std::string& err, Clock::time_point deadline,
           bool stopAtFirstLine = false) {
    bool outOpen = true;
    bool errOpen = true;
    char buffer[4096];
    while (outOpen || errOpen) {
        if (stopAtFirstLine && out.find('\n') != std::string::npos) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(got));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    return true;
}

int Reap(pid_t pid, bool kill) {
    if (kill) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the tool's output until it ends or `deadline` passes (then kills it),
// closes the pipes and reaps it.
ToolRun Collect(pid_t pid, int outFd, int errFd, Clock::time_point start, Clock::time_point deadline) {
    ToolRun run;
    const bool finished = Drain(outFd, errFd, run.out, run.err, deadline);
    ::close(outFd);
    ::close(errFd);
    run.exitCode = Reap(pid, !finished);
    UnixLineEnds(run.out);
    UnixLineEnds(run.err);
    if (!finished) {
        run.exitCode = -1;
    }
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return run;
}

// Wine's launcher now and then fails to start a program at all, on a loaded
// machine, and says so on stdout; the program never ran, so nothing reached
// any printer and the run may be made again.
bool WineCouldNotStartIt(const ToolRun& run) {
    return !OtherToolUnderTest().empty() && run.exitCode != 0 && run.err.empty() &&
           run.out.rfind("Application could not be started", 0) == 0;
}

} // namespace

ToolRun RunTool(const std::vector<std::string>& args, std::chrono::milliseconds limit, bool stderrOnTerminal) {
    ToolRun run;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || WineCouldNotStartIt(run)); ++attempt) {
        int outFd = -1;
        int errFd = -1;
        const auto start = Clock::now();
        const pid_t pid = Spawn(args, &outFd, &errFd, stderrOnTerminal);
        run = Collect(pid, outFd, errFd, start, start + limit);
    }
    return run;
}

ToolRun RunToolOnTerminal(const std::vector<std::string>& args, unsigned short columns,
                          std::chrono::milliseconds limit) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int outFd = -1;
    int errFd = -1;
    const auto start = Clock::now();
    const pid_t pid = Spawn(args, &outFd, &errFd, false, true, &size);
    ToolRun run = Collect(pid, outFd, errFd, start, start + limit);
    // The terminal ends each line in CR LF; a bar's redraws keep their CR.
    for (std::string* text : {&run.out, &run.err}) {
        size_t kept = 0;
        for (size_t at = 0; at < text->size(); ++at) {
            if (!((*text)[at] == '\r' && at + 1 < text->size() && (*text)[at + 1] == '\n')) {
                (*text)[kept++] = (*text)[at];
            }
        }
        text->resize(kept);
    }
    return run;
}

SimServer::SimServer(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"sim"};
    full.insert(full.end(), args.begin(), args.end());
    // The simulated printer is always the native tool's: a tool under test
    // from another platform talks to it over loopback or a pseudo-terminal.
    pid = Spawn(full, &outFd, &errFd, false, false);
    Drain(outFd, errFd, outText, errText, Clock::now() + std::chrono::seconds(10), true);
    const size_t newline = outText.find('\n');
    if (newline == std::string::npos) {
        Stop();
        throw std::runtime_error("prnif sim printed no address; stderr: " + errText);
    }
    address = outText.substr(0, newline);
}

std::vector<std::string> SimServer::Addresses(size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (static_cast<size_t>(std::count(outText.begin(), outText.end(), '\n')) < count && Clock::now() < deadline) {
        std::string more;
        Drain(outFd, errFd, more, errText, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)), true);
        outText += more;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = outText.find('\n'); end != std::string::npos && lines.size() < count;
         end = outText.find('\n', start)) {
        lines.push_back(outText.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string SimServer::Stop() {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        std::string out;
        const bool closed = Drain(outFd, errFd, out, errText, Clock::now() + std::chrono::seconds(5));
        Reap(pid, !closed);
        pid = -1;
        ::close(outFd);
        ::close(errFd);
    }
    return errText;
}

SimServer::~SimServer() {
    Stop();
}

Served::Served(const std::string& kind, const std::string& stateFile)
    : server(kind == "tcp" ? std::vector<std::string>{"--listen", "tcp:127.0.0.1:0", "--state", stateFile, "--log"}
                           : std::vector<std::string>{"--pty", "--state", stateFile, "--log"}) {
    port = kind == "tcp"      ? server.Address()
           : kind == "serial" ? "serial:" + server.Address() + "?baud=115200"
                              : "dev:" + server.Address();
    if (kind == "serial" && !ComLink().empty()) {
        // A Windows tool under Wine reaches the pseudo-terminal as a COM port:
        // the link's name (com9) is the port's name.
        ::unlink(ComLink().c_str());
        if (::symlink(server.Address().c_str(), ComLink().c_str()) != 0) {
            throw std::runtime_error("cannot link " + ComLink() + " to " + server.Address());
        }
        port = "serial:" + ComLink().substr(ComLink().rfind('/') + 1) + "?baud=115200";
    }
}

std::string Served::ComLink() {
    const char* link = std::getenv("PRNIF_TOOL_COM_LINK");
    return link != nullptr ? link : "";
}

ToolRun Served::Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port});
    return RunTool(args);
}

Served::~Served() {
    if (port.rfind("serial:", 0) == 0 && !ComLink().empty()) {
        ::unlink(ComLink().c_str());
    }
}

namespace {

// The test program's own temporary folder, $TMPDIR/prnif-cli-test-PID-XXXXXX:
// the files the tests write and whatever the tool and the simulated printer
// write beside them (saved states, exports and their temporaries). Emptied
// when each test ends, removed when the program ends.
class TempFolder {
public:
    ~TempFolder() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    const std::string& Path() {
        if (path.empty()) {
            const char* folder = std::getenv("TMPDIR");
            std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                                  "/prnif-cli-test-" + std::to_string(::getpid()) + "-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::runtime_error("cannot make a temporary folder like " + pattern);
            }
            path = pattern;
            RemoveFoldersOfEndedPrograms(pattern.substr(0, pattern.rfind('/')));
        }
        return path;
    }
    void Empty() {
        if (path.empty()) {
            return;
        }
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

private:
    // A program killed outright (SIGKILL) leaves its folder behind: the next
    // one removes the folders of programs that are no longer running.
    static void RemoveFoldersOfEndedPrograms(const std::string& parent) {
        const std::string prefix = "prnif-cli-test-";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(parent, ignored)) {
            const std::string name = entry.path().filename().string();
            const size_t dash = name.rfind('-');
            if (name.rfind(prefix, 0) != 0 || dash == std::string::npos || name.size() - dash != 7 ||
                !entry.is_directory(ignored)) {
                continue;
            }
            const std::string number = name.substr(prefix.size(), dash - prefix.size());
            if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            if (::kill(static_cast<pid_t>(std::stol(number)), 0) != 0 && errno == ESRCH) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }

    std::string path;
} tempFolder;

// Empties the folder after every test, once the test's servers have stopped.
class EmptyTempFolderAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { tempFolder.Empty(); }
};

const bool emptiedAfterEachTest = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EmptyTempFolderAfterEachTest);
    return true;
}();

} // namespace

std::string WriteTempFile(const std::string& name, const std::string& text) {
    const std::string path = tempFolder.Path() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, bool stderrOnTerminal) : start(Clock::now()) {
    pid = Spawn(args, &outFd, &errFd, stderrOnTerminal);
}

void ToolProcess::Signal(int signal) {
    if (pid > 0) {
        ::kill(pid, signal);
    }
}

ToolRun ToolProcess::Wait(std::chrono::milliseconds limit) {
    if (pid <= 0) {
        return ToolRun{};
    }
    const ToolRun run = Collect(pid, outFd, errFd, start, Clock::now() + limit);
    pid = -1;
    return run;
}

ToolProcess::~ToolProcess() {
    if (pid > 0) {
        Wait(std::chrono::milliseconds(0));
    }
}

TerminalRun::TerminalRun(const std::vector<std::string>& args, unsigned short columns) {
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Ctrl-C would otherwise also discard what the tool wrote and the test has
    // not read yet; a person at a terminal would have seen it already.
    termios modes{};
    ::tcgetattr(slave, &modes);
    modes.c_lflag |= NOFLSH;
    ::tcsetattr(slave, TCSANOW, &modes);
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        DieWithTestProgram(parent);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO) {
            ::close(slave);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PRNIF_TOOL_PATH));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(PRNIF_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    ::close(slave);
}

TerminalRun::~TerminalRun() {
    if (pid > 0) {
        Reap(pid, true);
    }
    if (master >= 0) {
        ::close(master);
    }
}

void TerminalRun::ReadSome(int waitMs) {
    pollfd entry{master, POLLIN, 0};
    if (ended || ::poll(&entry, 1, waitMs) <= 0) {
        return;
    }
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) {
        ended = true; // EIO: every process holding the terminal has closed it
        return;
    }
    output.append(buffer, static_cast<size_t>(got));
    for (size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at)) {
        output.erase(at, 1);
    }
}

bool TerminalRun::WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(output)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (ended || left <= 0) {
            return false;
        }
        ReadSome(static_cast<int>(std::min<long long>(left, 50)));
    }
    return true;
}

void TerminalRun::TypeCtrlC() {
    const char interrupt = 0x03;
    if (::write(master, &interrupt, 1) != 1) {
        throw std::runtime_error("cannot type on the terminal");
    }
}

void TerminalRun::Signal(int signal) {
    ::kill(pid, signal);
}

int TerminalRun::Finish(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!ended && Clock::now() < deadline) {
        ReadSome(50);
    }
    const int code = Reap(pid, !ended);
    pid = -1;
    return ended ? code : -1;
}

int ListenOnLoopback(std::string* port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        throw std::runtime_error("cannot listen on loopback");
    }
    *port = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return listener;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}
