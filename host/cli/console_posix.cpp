// The tool's process and console on POSIX systems.
#include "cli/console.h"

#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace prnif::cli {

// Implements the console interface with POSIX signals and terminal queries on stderr.
void PrepareConsole() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool StderrIsConsole() {
    return ::isatty(STDERR_FILENO) != 0;
}

int StderrColumns() {
    winsize size{};
    // A terminal may answer the query yet give 0 columns, so that case also falls back to 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void CatchStopRequests(void (*handler)(int)) {
    // The braces zero sa_flags, so SA_RESTART is not set: a blocking call that a stop signal
    // interrupts can fail with EINTR instead of being resumed.
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

const PlatformHelp& HelpInPlatformTerms() {
    static const PlatformHelp help{"prnif", "serial:/dev/ttyUSB0",
                                   "pseudo-terminals are not listed; name one: prnif find serial:/dev/pts/N", ""};
    return help;
}

} // namespace prnif::cli
