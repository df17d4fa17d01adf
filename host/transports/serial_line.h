// Looking at a serial line without changing it: whether a device is a
// terminal, and the speed it is set to now. Used before anything is sent.
#pragma once

#include <stdexcept>
#include <string>

namespace prnif {

// The device exists but is no terminal (a regular file, a socket, /dev/null).
class CNotATerminalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bit rate the terminal is set to now (0 when it reports none it can name).
// Opens the device without taking it as controlling terminal, changes none of
// its settings and sends nothing. Throws CNotATerminalError, or
// std::runtime_error when it cannot be opened.
int CurrentLineRate(const std::string& device);

// Whether a terminal of this platform can be set to `rate` bit/s.
bool IsSettableLineRate(int rate);

// Why a serial port is not the tool's to try unless the user names it, or
// empty: "the kernel console" (POSIX: /sys/class/tty/console/active and
// /proc/consoles), "held by another program (PID N, /run/lock/LCK..ttyS0)"
// (its UUCP lock file names a live process), "in use by another program"
// (Windows: the port cannot be opened because another program has it).
// Changes nothing and sends nothing.
std::string SerialPortHolder(const std::string& device);

} // namespace prnif
