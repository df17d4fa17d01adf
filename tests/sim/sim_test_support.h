// Helpers of the simulator's unit tests: a manual clock and a host-side
// exchange that writes a command and reads until the printer's reply ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/simulated_printer.h"

namespace prnif::sim::testing {

struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
    SimClock Clock() {
        return {[this] { return now; },
                [this](std::chrono::steady_clock::time_point until) {
                    ++sleeps;
                    if (until > now) {
                        now = until;
                    }
                }};
    }
};

inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// GS ( E pL pH fn parameters.
inline Bytes UserSetting(uint8_t fn, const Bytes& parameters) {
    const size_t body = parameters.size() + 1;
    Bytes out{0x1D, 0x28, 0x45, static_cast<uint8_t>(body & 0xFF), static_cast<uint8_t>(body >> 8), fn};
    return Concat(out, parameters);
}

inline const Bytes kEnter = B({0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E});
inline const Bytes kLeave = B({0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54});
inline const Bytes kOpening = B({0x1B, 0x53, 0x1D, 0x54, 0x00, 0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00});

inline void WriteAll(CSimulatedPrinter& printer, const Bytes& bytes) {
    uint32_t count = 0;
    printer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &count, -1);
}

// Everything readable now, read the way the library does: 128-byte reads
// until one answers anything but PRNIF_TS_MORE_DATA.
inline Bytes ReadReply(CSimulatedPrinter& printer) {
    Bytes reply;
    for (int i = 0; i < 1000; ++i) {
        uint8_t chunk[128] = {};
        uint32_t count = 0;
        const uint32_t status = printer.Read(chunk, sizeof chunk, &count, -1);
        reply.insert(reply.end(), chunk, chunk + count);
        if (status != 0x8000000Du) {
            break;
        }
    }
    return reply;
}

inline Bytes Exchange(CSimulatedPrinter& printer, const Bytes& command) {
    WriteAll(printer, command);
    return ReadReply(printer);
}

inline bool LogContains(const CSimulatedPrinter& printer, const std::string& text) {
    for (const std::string& line : printer.LogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace prnif::sim::testing
