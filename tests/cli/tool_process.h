// Runs the prnif tool as a child process: one run with its output and exit
// code collected under a time limit, or a long-running `prnif sim` server
// whose first output line is the address it serves.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

struct ToolRun {
    int exitCode = -1; // -1 when the run was killed at its time limit
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
};

// Runs `prnif ARGS...` with no standard input; kills it after `limit`. With
// `stderrOnTerminal` its stderr is a pseudo-terminal, as in an interactive shell.
ToolRun RunTool(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(30),
                bool stderrOnTerminal = false);

// `prnif sim ARGS...` in the background; stopped (SIGTERM, then SIGKILL) on destruction.
class SimServer {
public:
    explicit SimServer(const std::vector<std::string>& args);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;
    // The first line the server printed: "tcp:127.0.0.1:PORT" or the pty path.
    const std::string& Address() const { return address; }
    // The first `count` lines it printed: the addresses of `prnif sim --count N`.
    std::vector<std::string> Addresses(size_t count);
    // Stops the server and returns what it wrote on stderr.
    std::string Stop();

private:
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string address;
    std::string outText;
    std::string errText;
};

// A simulated printer served one way ("tcp", or on a pseudo-terminal reached
// as "serial" or "dev"), with its log, and the --port that reaches it.
struct Served {
    Served(const std::string& kind, const std::string& stateFile);
    // `prnif --port PORT ARGS...`
    ToolRun Run(std::vector<std::string> args);
    SimServer server;
    std::string port;
};

// Writes `text` to a fresh file in the test's temporary folder and returns its path.
std::string WriteTempFile(const std::string& name, const std::string& text);

// `prnif ARGS...` running in the background, for tests that signal it midway.
class ToolProcess {
public:
    explicit ToolProcess(const std::vector<std::string>& args, bool stderrOnTerminal = false);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    void Signal(int signal);
    // Collects its output until it ends; kills it after `limit` (exit code -1).
    ToolRun Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::chrono::steady_clock::time_point start;
};
