// Which Bluetooth items are secrets: the security items 'Q' to 'X' are masked
// in the tool's output, the trace and the simulator's log unless revealed.
#pragma once

#include <cstdint>

namespace prnif {

inline bool IsSecretItem(uint8_t code) {
    return code >= 'Q' && code <= 'X';
}

} // namespace prnif
