// The serial line's present state through GetCommState (Windows).
#include "transports/serial_line.h"

#include <windows.h>

#include "transports/win32_support.h"

namespace prnif {

int CurrentLineRate(const std::string& device) {
    const std::wstring path = device.rfind("\\\\", 0) == 0 ? WideFromUtf8(device) : L"\\\\.\\" + WideFromUtf8(device);
    const HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(device + ": cannot open: " + Win32ErrorText(GetLastError()));
    }
    DCB line{};
    line.DCBlength = sizeof line;
    const bool serial = GetFileType(port) == FILE_TYPE_CHAR && GetCommState(port, &line) != 0;
    CloseHandle(port);
    if (!serial) {
        throw CNotATerminalError(device + " is not a serial port");
    }
    return static_cast<int>(line.BaudRate);
}

std::string SerialPortHolder(const std::string& device) {
    // A COM port is opened by one program at a time: one that cannot be
    // opened for that reason is another program's. Opening it sends nothing
    // and changes none of its settings.
    const std::wstring path = device.rfind("\\\\", 0) == 0 ? WideFromUtf8(device) : L"\\\\.\\" + WideFromUtf8(device);
    const HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? "in use by another program" : "";
    }
    CloseHandle(port);
    return {};
}

bool IsSettableLineRate(int rate) {
    // Windows serial drivers take any rate they can divide down to; the port
    // itself refuses the ones it cannot.
    return rate > 0;
}

} // namespace prnif
