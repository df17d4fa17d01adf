// The two stream scanners behind the masking of Bluetooth security items.
#include "transports/secret_scanners.h"

#include <algorithm>

namespace prnif {

std::vector<bool> CCommandSecretScanner::Scan(const uint8_t* data, size_t size) {
    std::vector<bool> masked(size, false);
    touched = false;
    // The length bytes this call saw of the current command. They are hidden
    // until its item shows it is no secret; when the item comes in a later
    // call, this call's line is already out, so they stay hidden.
    std::vector<size_t> lengthAt;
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
            lengthAt.clear();
            break;
        case State::Length1:
            length = byte;
            masked[i] = true;
            lengthAt.push_back(i);
            state = State::Length2;
            break;
        case State::Length2:
            length |= static_cast<uint32_t>(byte) << 8;
            masked[i] = true;
            lengthAt.push_back(i);
            state = length == 0 ? State::Idle : State::Function;
            break;
        case State::Function:
            function = byte;
            --length;
            state = length == 0 ? State::Idle : State::Item;
            break;
        case State::Item:
            secret = function == 0x0D && IsSecretItem(byte);
            touched = touched || secret;
            for (const size_t at : lengthAt) {
                masked[at] = secret;
            }
            lengthAt.clear();
            --length;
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
        // A command whose length says it ends before its item is no item write.
        if (state == State::Idle) {
            for (const size_t at : lengthAt) {
                masked[at] = false;
            }
            lengthAt.clear();
        }
    }
    touched = touched || std::find(masked.begin(), masked.end(), true) != masked.end();
    return masked;
}

std::vector<bool> CReplySecretScanner::Scan(const uint8_t* data, size_t size) {
    std::vector<bool> masked(size, false);
    // A secret item's reply with an empty text hides no byte, yet its count
    // would tell the length.
    touched = state == State::SecretText;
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
            touched = touched || state == State::SecretText;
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
