// The serial transport: a serial port (often a USB-serial adapter) with the
// line settings of the address; through libserialport on POSIX systems
// (serial_transport_posix.cpp), through the Win32 communications functions on
// Windows (serial_transport_win.cpp, "COM3" or a \\.\ device path).
#pragma once

#include <memory>

#include "transports/stream_transport.h"
#include "transports/transport_address.h"

namespace prnif {

// The read timing suited to a serial line: the quiet gap and the grace after a
// NUL are stretched to a number of character times at low baud rates.
ReadTiming SerialReadTiming(const SerialAddress& address, ReadTiming base = {});

// Opens and configures the port; throws std::runtime_error naming the device and
// the reason. libserialport only knows ports the kernel lists as serial
// devices; a pseudo-terminal (a virtual serial port from socat, or `prnif sim
// --pty`) is configured through termios with the same settings instead.
std::unique_ptr<CStreamTransport> OpenSerial(const SerialAddress& address, ReadTiming timing = {});

} // namespace prnif
