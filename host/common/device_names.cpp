// Finding a Windows reserved device name in a file name.
#include "common/device_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace prnif {
namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The device a component's name (before any extension) stands for, or empty.
std::string DeviceOf(std::string_view name) {
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    const std::string upper = Upper(name);
    static constexpr std::array<std::string_view, 6> kWhole = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view device : kWhole) {
        if (upper == device) {
            return upper;
        }
    }
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) {
        return {};
    }
    const std::string_view number = std::string_view(upper).substr(3);
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') {
        return upper;
    }
    // ¹ ² ³ in UTF-8: C2 B9, C2 B2, C2 B3.
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") {
        return upper;
    }
    return {};
}

} // namespace

std::string ReservedDeviceNameIn(const std::string& path) {
    // \\.\NUL or \\?\C:\... names a device or a path on purpose, never by accident.
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0) {
        return {};
    }
    size_t start = 0;
    while (start <= path.size()) {
        // A drive letter or a stream name is a part of its own: C:prn.json names PRN.
        const size_t end = std::min(path.find_first_of("/\\:", start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        const std::string device = DeviceOf(part.substr(0, part.find('.')));
        if (!device.empty()) {
            return device;
        }
        start = end + 1;
    }
    return {};
}

std::string ReservedDeviceNameMessage(const std::string& path, const std::string& device) {
    return path + ": " + device +
           " is a reserved device name on Windows (as are CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, "
           "with any extension): it opens that device, not a file; choose another file name";
}

} // namespace prnif
