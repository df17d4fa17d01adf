// The read timing of a serial line, the same on every platform.
#include <algorithm>

#include "transports/serial_transport.h"

namespace prnif {

ReadTiming SerialReadTiming(const SerialAddress& address, ReadTiming base) {
    // One character on the line: start bit, data bits, parity bit, stop bits.
    const int bitsPerCharacter = 1 + address.dataBits + (address.parity == Parity::None ? 0 : 1) + address.stopBits;
    const auto characterMicros = 1000000LL * bitsPerCharacter / std::max(1, address.baudRate);
    const Milliseconds twentyCharacters{(20 * characterMicros + 999) / 1000};
    const Milliseconds threeCharacters{(3 * characterMicros + 999) / 1000};
    base.quietGap = std::max(base.quietGap, twentyCharacters);
    base.endGrace = std::max(base.endGrace, threeCharacters);
    return base;
}

} // namespace prnif
