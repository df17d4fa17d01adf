// Display widths and the terminal's width on POSIX systems. Widths come from
// utf8proc's Unicode tables, not from wcwidth: wcwidth answers only under a
// UTF-8 locale and differs between C libraries, while the tool's output is
// UTF-8 whatever the locale, and the same text should line up the same way
// in every environment (a test's, a cron job's, a user's shell).
#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include "common/text_table.h"

namespace prnif {

int CodePointWidth(char32_t point) {
    // East Asian ambiguous characters count one column, as most terminals draw them.
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(point));
}

std::optional<size_t> StdoutTerminalColumns() {
    winsize size{};
    if (::isatty(STDOUT_FILENO) != 0 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return std::nullopt;
}

} // namespace prnif
