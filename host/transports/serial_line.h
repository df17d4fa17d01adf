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

} // namespace prnif
