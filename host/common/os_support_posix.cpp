// Secret wiping and UTC time on POSIX systems.
#include "common/os_support.h"

#include <cstring>

namespace prnif {

void WipeMemory(void* data, size_t size) {
    explicit_bzero(data, size);
}

std::tm UtcTime(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    return parts;
}

} // namespace prnif
