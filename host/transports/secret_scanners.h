// Finds the Bluetooth security items ('Q' to 'X') in the bytes going to and
// coming from the printer, so that a trace can show everything else while
// their values stay hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/secret_items.h"

namespace prnif {

// Follows the written byte stream across calls. A Bluetooth item write
// (GS ( E pL pH 0x0D c data) for a secret item has its data and its two length
// bytes marked; so have the length bytes of any GS ( E command whose item is
// not in the same call, since it may be a secret's. Every other byte is shown.
class CCommandSecretScanner {
public:
    // One flag per byte of `size`: true where the byte must be masked.
    std::vector<bool> Scan(const uint8_t* data, size_t size);
    // Whether the last Scan saw any part of a secret item's command: a line
    // showing its bytes must not show their count either.
    bool Touched() const { return touched; }

private:
    enum class State { Idle, Gs, GsParen, Length1, Length2, Function, Item, Payload };
    State state = State::Idle;
    uint32_t length = 0; // bytes after pH still to come (function byte included)
    uint8_t function = 0;
    bool secret = false;
    bool touched = false;
};

// Follows the read byte stream across calls. The text of a Bluetooth item
// reply ('7' 'J' c text NUL, or '7' 'z' flag c text NUL) for a secret item is
// marked up to its NUL.
class CReplySecretScanner {
public:
    std::vector<bool> Scan(const uint8_t* data, size_t size);
    // Whether the last Scan saw any part of a secret item's reply.
    bool Touched() const { return touched; }

private:
    enum class State { Idle, Seven, PartFlag, Item, SecretText };
    State state = State::Idle;
    bool touched = false;
};

} // namespace prnif
