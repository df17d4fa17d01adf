// Secret wiping and UTC time on Windows.
#include "common/os_support.h"

#include <windows.h>

namespace prnif {

void WipeMemory(void* data, size_t size) {
    SecureZeroMemory(data, size);
}

std::tm UtcTime(std::time_t when) {
    std::tm parts{};
    gmtime_s(&parts, &when);
    return parts;
}

} // namespace prnif
