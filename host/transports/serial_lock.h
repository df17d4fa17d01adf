// The UUCP lock files of serial ports (POSIX): a file LCK..NAME in /run/lock
// that holds the PID of the program using the port. Other programs that use
// serial ports (terminal programs, modem managers, getty) take and honour it.
#pragma once

#include <string>

namespace prnif {

// The port's name in its lock file: the device path after /dev/, symbolic
// links resolved, with '/' written '_' ("ttyS0", "ttyUSB0", "pts_3").
std::string SerialDeviceName(const std::string& device);

// Where the port's lock file lies ("/run/lock/LCK..ttyS0"), or empty when
// this machine has no lock folder.
std::string SerialLockPath(const std::string& device);

// The PID a lock file names when that process is alive and not this one; 0
// for no lock, a stale one, or this process's own.
int SerialLockHolder(const std::string& lockPath);

} // namespace prnif
