// The raw read of one Bluetooth item: the reply's header is skipped by size only.
#include "settings/read_bluetooth_if_item.h"

#include <cstring>
#include <new>

#include "commands/byte_list.h"
#include "commands/user_setting_command.h"
#include "settings/read_query.h"

namespace {
constexpr uint8_t kReadItemFunction = 0x0E;
constexpr uint8_t kItemA = 0x41;
constexpr uint8_t kAcknowledge = 0x06;
constexpr uint32_t kTextHeaderSize = 3; // '7' 'J' item
constexpr uint32_t kPartHeaderSize = 4; // '7' 'z' flag item
} // namespace

int32_t ReadBluetoothIFItem(CComuIFSetEngine& engine, uint8_t item, uint8_t* buffer, uint32_t capacity,
                            uint32_t* length) {
    if (engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    if (buffer == nullptr || capacity == 0) {
        return PRNIF_ERR_BAD_BUFFER;
    }
    std::memset(buffer, 0, capacity);

    ByteList command;
    try {
        AssembleUserSettingCommand(kReadItemFunction, item, ByteList{}, command);
    } catch (const std::bad_alloc&) {
        return PRNIF_ERR_NO_MEMORY;
    }
    uint32_t written = 0;
    const int32_t sent =
        engine.SendBytes(command.data(), static_cast<uint32_t>(command.size()), &written, kExchangeRetryLimit);
    if (sent != PRNIF_OK) {
        return sent;
    }
    const int32_t received = engine.ReceiveReply(kExchangeMaxPolls);
    if (received != PRNIF_OK) {
        return received;
    }

    const uint32_t headerSize = item == kItemA ? kPartHeaderSize : kTextHeaderSize;
    const uint32_t replyLength = static_cast<uint32_t>(engine.replyLength);
    // A reply too short for its header and closing NUL carries no text at all; its
    // text length would be negative, so no length is reported and the reply counts
    // as malformed.
    if (replyLength < headerSize + 1) {
        return PRNIF_ERR_MALFORMED_REPLY;
    }
    const uint32_t textLength = replyLength - headerSize - 1;
    if (length != nullptr) {
        *length = textLength;
    }
    if (textLength > capacity) {
        return PRNIF_ERR_OUTPUT_TOO_SMALL;
    }
    std::memcpy(buffer, engine.replyBuffer + headerSize, textLength);
    if (item == kItemA) {
        // Only this one part is taken; the acknowledgement's outcome does not change the read's.
        SendControlByte(engine, kAcknowledge);
    }
    return PRNIF_OK;
}
