// The two stream scanners behind the masking of Bluetooth security items.
#include "transports/secret_scanners.h"

namespace prnif {

std::vector<bool> CCommandSecretScanner::Scan(const uint8_t* data, size_t size) {
    std::vector<bool> masked(size, false);
    // Where this call saw the two length bytes of the current command, if it did.
    long lengthAt = -1;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        switch (state) {
        case State::Idle:
            state = byte == 0x1D ? State::Gs : State::Idle;
            break;
        case State::Gs:
            state = byte == 0x28 ? State::GsParen : byte == 0x1D ? State::Gs : State::Idle;
            break;
        case State::GsParen:
            state = byte == 0x45 ? State::Length1 : byte == 0x1D ? State::Gs : State::Idle;
            break;
        case State::Length1:
            length = byte;
            lengthAt = static_cast<long>(i);
            state = State::Length2;
            break;
        case State::Length2:
            length |= static_cast<uint32_t>(byte) << 8;
            state = length == 0 ? State::Idle : State::Function;
            break;
        case State::Function:
            function = byte;
            --length;
            state = length == 0 ? State::Idle : State::Item;
            break;
        case State::Item:
            secret = function == 0x0D && IsSecretItem(byte);
            --length;
            if (secret && lengthAt >= 0) {
                masked[static_cast<size_t>(lengthAt)] = true;
                if (static_cast<size_t>(lengthAt) + 1 < size) {
                    masked[static_cast<size_t>(lengthAt) + 1] = true;
                }
            }
            state = length == 0 ? State::Idle : State::Payload;
            break;
        case State::Payload:
            // The payload is skipped whole, so bytes inside it never start a command.
            masked[i] = secret;
            --length;
            if (length == 0) {
                state = State::Idle;
            }
            break;
        }
    }
    return masked;
}

std::vector<bool> CReplySecretScanner::Scan(const uint8_t* data, size_t size) {
    std::vector<bool> masked(size, false);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        switch (state) {
        case State::Idle:
            state = byte == 0x37 ? State::Seven : State::Idle;
            break;
        case State::Seven:
            state = byte == 0x4A   ? State::Item
                    : byte == 0x7A ? State::PartFlag
                    : byte == 0x37 ? State::Seven
                                   : State::Idle;
            break;
        case State::PartFlag:
            state = State::Item;
            break;
        case State::Item:
            state = IsSecretItem(byte) ? State::SecretText : byte == 0x37 ? State::Seven : State::Idle;
            break;
        case State::SecretText:
            if (byte == 0) {
                state = State::Idle;
            } else {
                masked[i] = true;
            }
            break;
        }
    }
    return masked;
}

} // namespace prnif
