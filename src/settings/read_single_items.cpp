// The common course of a single-item read: purge, query, answer, parse, check
// the item, store. The destination is written only once everything checks out.
#include "settings/read_single_items.h"

#include "engine/result_codes.h"
#include "replies/reply_parsers.h"
#include "settings/read_query.h"

namespace {

constexpr uint32_t kMaxUsbClassValue = 65535;

// Purge (results of earlier exchanges must not be taken for this answer), send
// the interface-setting query `id` and collect the answer into replyBuffer.
int32_t QueryInterfaceSetting(CComuIFSetEngine& engine, int32_t id) {
    if (engine.transport != nullptr) {
        engine.transport->Purge();
    }
    const int32_t sent =
        engine.SendBuiltCommand(engine.ifSettingBuilder, id, CKVCommunicationIFSetting::GetCommandLength(id));
    if (sent != PRNIF_OK) {
        return sent;
    }
    return engine.ReceiveReply(kExchangeMaxPolls);
}

ReplyHeader Header(const uint8_t (&bytes)[2]) {
    return ReplyHeader{2, bytes};
}

// Queries `id` and parses a number answer carrying `itemNumber`.
int32_t ReadNumberItem(CComuIFSetEngine& engine, int32_t id, const uint8_t (&header)[2], uint8_t itemNumber,
                       uint32_t maxValue, uint32_t* value) {
    const int32_t received = QueryInterfaceSetting(engine, id);
    if (received != PRNIF_OK) {
        return received;
    }
    const ReplyHeader expected = Header(header);
    NumberReply reply{};
    const int32_t status = ParseNumberReply(engine.replyBuffer, engine.replyLength, &expected, &reply);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    // The value limit is tested before the item number.
    if (reply.value > maxValue) {
        return MapBuilderStatus(kBuilderMalformedReply);
    }
    if (reply.itemNumber != itemNumber) {
        return MapBuilderStatus(kBuilderWrongReply);
    }
    *value = reply.value;
    return PRNIF_OK;
}

} // namespace

int32_t ReadUsbClass(CComuIFSetEngine& engine, uint8_t* usbClass) {
    if (usbClass == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    uint32_t value = 0;
    const int32_t result = ReadNumberItem(engine, 92, kUsbClassReplyHeader, 1, kMaxUsbClassValue, &value);
    if (result == PRNIF_OK) {
        *usbClass = static_cast<uint8_t>(value & 0xFF);
    }
    return result;
}

int32_t ReadBaudRate(CComuIFSetEngine& engine, int32_t* baudRate) {
    if (baudRate == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    uint32_t value = 0;
    const int32_t result = ReadNumberItem(engine, 90, kSerialReplyHeader, 1, UINT32_MAX, &value);
    if (result == PRNIF_OK) {
        *baudRate = static_cast<int32_t>(value);
    }
    return result;
}

int32_t ReadSerialItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* value) {
    if (value == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // Queries 94, 95 and 96 ask for serial items 2, 3 and 4.
    if (commandId < 94 || commandId > 96) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    const uint8_t itemNumber = static_cast<uint8_t>(commandId - 92);
    const int32_t received = QueryInterfaceSetting(engine, commandId);
    if (received != PRNIF_OK) {
        return received;
    }
    const ReplyHeader expected = Header(kSerialReplyHeader);
    NumberReply reply{};
    const int32_t status = ParseByteReply(engine.replyBuffer, engine.replyLength, &expected, &reply);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    if (reply.itemNumber != itemNumber) {
        return MapBuilderStatus(kBuilderWrongReply);
    }
    *value = static_cast<uint8_t>(reply.value);
    return PRNIF_OK;
}

int32_t ReadBluetoothItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* destination, uint32_t copyLength) {
    if (destination == nullptr || engine.transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // The copy comes from the 80-byte text field of the answer; a length outside it
    // cannot be served and is refused before any traffic.
    if (copyLength == 0) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    if (copyLength > static_cast<uint32_t>(kReplyTextSize)) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    const int32_t received = QueryInterfaceSetting(engine, commandId);
    if (received != PRNIF_OK) {
        return received;
    }
    // The parse checks the item code; it writes the destination only on success.
    const int32_t status = CheckBluetoothItemReply(commandId, engine.replyBuffer, engine.replyLength, destination,
                                                   static_cast<int32_t>(copyLength));
    return status == kBuilderOk ? PRNIF_OK : MapBuilderStatus(status);
}
