// A bit-level model of an asynchronous serial line between two different
// speeds.
#include "sim/line_speed.h"

#include <algorithm>
#include <initializer_list>

namespace prnif::sim {
namespace {

constexpr int kBitsPerCharacter = 10; // start bit, 8 data bits, stop bit

// The line level during the sender's bit `index`: idle (1) before and after
// the characters, 0 for a start bit, the data bits least significant first,
// 1 for the stop bit.
int LevelOfBit(const std::vector<uint8_t>& sent, long long index) {
    if (index < 0 || index >= static_cast<long long>(sent.size()) * kBitsPerCharacter) {
        return 1;
    }
    const long long character = index / kBitsPerCharacter;
    const int bit = static_cast<int>(index % kBitsPerCharacter);
    if (bit == 0) {
        return 0;
    }
    if (bit == kBitsPerCharacter - 1) {
        return 1;
    }
    return (sent[static_cast<size_t>(character)] >> (bit - 1)) & 1;
}

} // namespace

std::vector<uint8_t> ReceivedAtRate(const std::vector<uint8_t>& sent, int senderRate, int receiverRate) {
    if (senderRate == receiverRate || senderRate <= 0 || receiverRate <= 0) {
        return sent;
    }
    // Time is counted in units of 1 / (senderRate * receiverRate) seconds: a
    // sender bit lasts receiverRate units, a receiver bit senderRate units.
    const long long senderBit = receiverRate;
    const long long receiverBit = senderRate;
    const long long totalBits = static_cast<long long>(sent.size()) * kBitsPerCharacter;
    const auto levelAt = [&](long long time) { return LevelOfBit(sent, time / senderBit); };

    std::vector<uint8_t> received;
    long long from = 0; // the receiver looks for the next start bit from here
    for (;;) {
        // The next falling edge: a sender bit at 0 right after one at 1, at or after `from`.
        long long index = (from + senderBit - 1) / senderBit;
        while (index < totalBits && !(LevelOfBit(sent, index) == 0 && LevelOfBit(sent, index - 1) == 1)) {
            ++index;
        }
        if (index >= totalBits) {
            break;
        }
        const long long edge = index * senderBit;
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const long long middle = edge + (bit + 1) * receiverBit + receiverBit / 2;
            value = static_cast<uint8_t>(value | (levelAt(middle) << bit));
        }
        const long long stopMiddle = edge + 9 * receiverBit + receiverBit / 2;
        received.push_back(levelAt(stopMiddle) == 1 ? value : 0x00);
        from = stopMiddle;
    }
    return received;
}

namespace {

// The line's garbage between two rates with the bytes in `forbidden` read as
// 0x00; nothing when the rates are within a quarter of each other, where a
// receiver may still read some characters right.
std::vector<uint8_t> Garbage(const std::vector<uint8_t>& sent, int senderRate, int receiverRate,
                             std::initializer_list<uint8_t> forbidden) {
    const int low = std::min(senderRate, receiverRate);
    const int high = std::max(senderRate, receiverRate);
    if (low <= 0 || high * 4 < low * 5) {
        return {};
    }
    std::vector<uint8_t> garbage = ReceivedAtRate(sent, senderRate, receiverRate);
    for (uint8_t& byte : garbage) {
        if (std::find(forbidden.begin(), forbidden.end(), byte) != forbidden.end()) {
            byte = 0x00;
        }
    }
    return garbage;
}

} // namespace

std::vector<uint8_t> WrongRateReply(const std::vector<uint8_t>& reply, int printerRate, int hostRate) {
    return Garbage(reply, printerRate, hostRate, {0x37, 0x5F});
}

std::vector<uint8_t> WrongRateCommand(const std::vector<uint8_t>& sent, int hostRate, int printerRate) {
    return Garbage(sent, hostRate, printerRate, {0x1D, 0x10});
}

} // namespace prnif::sim
