// What the tool needs from its process and console, one file per platform
// (console_posix.cpp, console_win.cpp): signals or console events, UTF-8 text,
// and whether stderr is interactive and how wide.
#pragma once

#include <string>
#include <vector>

namespace prnif::cli {

// Readies the process for the run: a write to a closed pipe is an error to
// report, not a signal that ends the tool (POSIX); the console shows the
// UTF-8 the tool writes (Windows).
void PrepareConsole();

// The command line as UTF-8 strings, program name first. Windows hands main()
// its arguments in the ANSI code page; they are taken from the wide command
// line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Whether stderr is a terminal or console window (the progress bar is drawn only there).
bool StderrIsConsole();

// Calls `handler` with the signal number when the user or the system asks the
// tool to stop: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C (SIGINT),
// Ctrl-Break (SIGBREAK) and closing the console window (SIGTERM) on Windows.
// The handler may run on another thread or in a signal handler: it should only
// set a flag.
void CatchStopRequests(void (*handler)(int));

// The width of the terminal or console window stderr shows, in columns; 80
// when it does not say.
int StderrColumns();

// The help in this platform's terms: the program's name in the usage line,
// the serial port the examples use, the hint when no port is listed, and the
// examples that end `--help` (empty where each command's own are enough).
struct PlatformHelp {
    const char* program;       // "prnif", "prnif.exe"
    const char* serialExample; // "serial:/dev/ttyUSB0", "serial:COM3"
    const char* noPortsHint;   // after "no serial port or USB printer device on this machine"
    const char* examples;
};
const PlatformHelp& HelpInPlatformTerms();

} // namespace prnif::cli
