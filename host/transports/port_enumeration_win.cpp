// Port enumeration on Windows: the serial ports the system lists under
// HARDWARE\DEVICEMAP\SERIALCOMM, where every serial port driver names the
// ports that exist now (the printers of the USB printer class are listed by
// the usbprn row, through ListUsbPrinterPaths; host/transports/README.md says
// more, also of Wine).
#include "transports/port_enumeration.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "transports/serial_line.h"
#include "transports/win32_support.h"

namespace prnif {

std::vector<PortCandidate> ListSerialPorts() {
    std::vector<PortCandidate> serial;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            DWORD nameLength = 256;
            wchar_t value[256];
            DWORD valueBytes = sizeof value - sizeof(wchar_t);
            DWORD type = 0;
            const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                              reinterpret_cast<BYTE*>(value), &valueBytes);
            if (result != ERROR_SUCCESS) {
                break;
            }
            if (type != REG_SZ) {
                continue;
            }
            value[valueBytes / sizeof(wchar_t)] = L'\0';
            PortCandidate candidate;
            candidate.device = Utf8FromWide(value);
            candidate.address = "serial:" + candidate.device;
            candidate.kind = "serial";
            candidate.description = Utf8FromWide(std::wstring(name, nameLength));
            candidate.busy = SerialPortHolder(candidate.device);
            serial.push_back(candidate);
        }
        RegCloseKey(key);
    }
    // COM2 before COM10.
    std::sort(serial.begin(), serial.end(), [](const PortCandidate& a, const PortCandidate& b) {
        return a.device.size() != b.device.size() ? a.device.size() < b.device.size() : a.device < b.device;
    });
    return serial;
}

std::vector<PortCandidate> ListPrinterDeviceFiles() {
    return {}; // Windows names its USB printers by usbprn: (ListUsbPrinterPaths)
}

} // namespace prnif
