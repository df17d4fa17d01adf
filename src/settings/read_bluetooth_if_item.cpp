// The raw read of one Bluetooth item: the reply's header is skipped by size only.
#include "settings/read_bluetooth_if_item.h"

#include <cstring>
#include <new>

#include "commands/byte_list.h"
#include "commands/user_setting_command.h"
#include "items/item_table.h"
#include "settings/read_bluetooth_item_a.h"

namespace {
constexpr uint32_t kTextHeaderSize = 3; // '7' 'J' item
constexpr uint32_t kPartHeaderSize = 4; // '7' 'z' flag item
} // namespace

int32_t ReadBluetoothIFItem(CComuIFSetEngine& engine, uint8_t item, uint8_t* buffer, uint32_t capacity,
                            uint32_t* length) {
    if (!engine.HasTransport()) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    if (buffer == nullptr || capacity == 0) {
        return PRNIF_ERR_BAD_BUFFER;
    }
    std::memset(buffer, 0, capacity);

    ByteList command;
    try {
        AssembleUserSettingCommand(kFnGetBluetoothItem, item, ByteList{}, command);
    } catch (const std::bad_alloc&) {
        return PRNIF_ERR_NO_MEMORY;
    }
    const int32_t sent = engine.SendCommand(command);
    if (sent != PRNIF_OK) {
        return sent;
    }
    const int32_t received = engine.ReceiveReply(kExchangeMaxPolls);
    if (received != PRNIF_OK) {
        return received;
    }

    const bool inParts = IsAnsweredInParts(item);
    const uint32_t headerSize = inParts ? kPartHeaderSize : kTextHeaderSize;
    const uint32_t answerLength = static_cast<uint32_t>(engine.ReplyLength());
    // A reply too short for its header and closing NUL carries no text at all; its
    // text length would be negative, so no length is reported and the reply counts
    // as malformed.
    if (answerLength < headerSize + 1) {
        return PRNIF_ERR_MALFORMED_REPLY;
    }
    const uint32_t textLength = answerLength - headerSize - 1;
    if (length != nullptr) {
        *length = textLength;
    }
    if (textLength > capacity) {
        return PRNIF_ERR_OUTPUT_TOO_SMALL;
    }
    std::memcpy(buffer, engine.ReplyBytes() + headerSize, textLength);
    if (inParts) {
        // Only this one part is taken; the acknowledgement's outcome does not change the read's.
        SendControlByte(engine, kAcknowledgePart);
    }
    return PRNIF_OK;
}
