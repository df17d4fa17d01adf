// The only way the find tests name a range to sweep: parsed like the tool's
// argument and refused unless every address lies in 127.0.0.0/8, so that no
// test can ever send to another address.
#pragma once

#include <stdexcept>
#include <string>

#include "find/address_range.h"

namespace prnif::find::test {

inline AddressRange LoopbackRange(const std::string& text) {
    const AddressRange range = ParseAddressRange(text, false);
    if (!range.IsLoopback()) {
        throw std::logic_error("the find tests sweep loopback addresses only, not " + text);
    }
    return range;
}

} // namespace prnif::find::test
