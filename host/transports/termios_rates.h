// The line speeds a POSIX terminal can be set to, as bit rates and as the
// termios speed codes that stand for them. POSIX only.
#pragma once

#include <termios.h>
#include <utility>

namespace prnif {

inline constexpr std::pair<int, speed_t> kTermiosRates[] = {
    {50, B50},          {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},        {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},      {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},  {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}};

// The speed code of a bit rate; B0 when a terminal cannot be set to it.
inline speed_t TermiosSpeed(int rate) {
    for (const auto& [bits, speed] : kTermiosRates) {
        if (bits == rate) {
            return speed;
        }
    }
    return B0;
}

// The bit rate of a speed code; 0 for B0 and codes not listed.
inline int TermiosRate(speed_t speed) {
    for (const auto& [bits, code] : kTermiosRates) {
        if (code == speed) {
            return bits;
        }
    }
    return 0;
}

} // namespace prnif
