// Runs the prnif tool as a child process: one run with its output and exit
// code collected under a time limit, or a long-running `prnif sim` server
// whose first output line is the address it serves. Every child is killed
// with the test program, however that ends.
#pragma once

#include <chrono>
#include <functional>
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
// The tool is the native build's, or the command in PRNIF_TOOL_UNDER_TEST (such
// as "tests/wine/run-under-wine.sh build/windows-x64/bin/prnif.exe").
ToolRun RunTool(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(30),
                bool stderrOnTerminal = false);

// Runs `prnif ARGS...` with stdout and stderr each on a pseudo-terminal
// `columns` wide, COLUMNS unset; line ends as on any other run.
ToolRun RunToolOnTerminal(const std::vector<std::string>& args, unsigned short columns,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// `prnif sim ARGS...` of the native build in the background; stopped (SIGTERM,
// then SIGKILL) on destruction.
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
    pid_t Pid() const { return pid; }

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
    ~Served();
    // `prnif --port PORT ARGS...`
    ToolRun Run(std::vector<std::string> args);
    // PRNIF_TOOL_COM_LINK: where a tool under Wine finds its COM port
    // ($WINEPREFIX/dosdevices/com9), linked to the pseudo-terminal of a
    // "serial" printer; empty for the native tool.
    static std::string ComLink();
    SimServer server;
    std::string port;
};

// A loopback port that was free a moment ago, for a server started on it.
int FreePort();

// A listening TCP socket on a free loopback port; `*port` is its address as
// --port takes it ("tcp:127.0.0.1:N"). Throws when none can be made.
int ListenOnLoopback(std::string* port);

// `text` cut into its lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// Writes `text` to a file `name` in the test program's temporary folder and
// returns its path. Every file in that folder, also those the tool and the
// simulated printer write there, is removed when the test ends.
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
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::chrono::steady_clock::time_point start;
};

// `prnif ARGS...` as a session leader on a fresh pseudo-terminal (its stdin,
// stdout, stderr and controlling terminal), as in an interactive shell, so that
// Ctrl-C typed on the terminal reaches it as SIGINT. The terminal's carriage
// returns before line feeds are taken out of Output().
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& args, unsigned short columns = 80);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the tool writes until `done(output so far)` holds, the tool
    // ends, or `limit` passes; returns whether `done` held.
    bool WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
    void TypeCtrlC();
    void Signal(int signal);
    // Reads to the end and reaps; the exit code, or -1 if killed at `limit`.
    int Finish(std::chrono::milliseconds limit);
    const std::string& Output() const { return output; }
    pid_t Pid() const { return pid; }

private:
    void ReadSome(int waitMs);
    pid_t pid = -1;
    int master = -1;
    bool ended = false;
    std::string output;
};
