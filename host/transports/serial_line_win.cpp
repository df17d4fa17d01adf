// The serial line's present state through the Win32 communications API.
#include <windows.h>

#include "transports/serial_line.h"

namespace prnif {
namespace {

// "COM3" as the device namespace path that also reaches COM10 and above.
std::string DevicePath(const std::string& device) {
    return device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device;
}

} // namespace

int CurrentLineRate(const std::string& device) {
    const HANDLE port =
        ::CreateFileA(DevicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(device + ": cannot open (Windows error " + std::to_string(::GetLastError()) + ")");
    }
    DCB state{};
    state.DCBlength = sizeof state;
    const bool serial = ::GetFileType(port) == FILE_TYPE_CHAR && ::GetCommState(port, &state);
    ::CloseHandle(port);
    if (!serial) {
        throw CNotATerminalError(device + " is not a serial port");
    }
    return static_cast<int>(state.BaudRate);
}

bool IsSettableLineRate(int rate) {
    // The driver decides; the communications API takes any positive rate.
    return rate > 0;
}

} // namespace prnif
