// The serial line's present state through termios (POSIX).
#include "transports/serial_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transports/termios_rates.h"

namespace prnif {

int CurrentLineRate(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) {
        throw std::runtime_error(device + ": cannot open: " + std::strerror(errno));
    }
    if (!S_ISCHR(info.st_mode)) {
        throw CNotATerminalError(device + " is not a serial port or terminal");
    }
    // Non-blocking, so that a port waiting for carrier does not hang the open.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(device + ": cannot open: " + std::strerror(errno));
    }
    termios settings{};
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &settings) == 0;
    ::close(fd);
    if (!terminal) {
        throw CNotATerminalError(device + " is not a serial port or terminal");
    }
    return TermiosRate(::cfgetospeed(&settings));
}

bool IsSettableLineRate(int rate) {
    return TermiosSpeed(rate) != B0;
}

} // namespace prnif
