// The common course of a single-item read: purge, query, answer, parse, check
// the item, store. Query, header, item and limit come from the item's row; the
// destination is written only once everything checks out.
#include "settings/read_single_items.h"

#include <cstring>

#include "engine/result_codes.h"
#include "replies/reply_parsers.h"

namespace {

// Purge (results of earlier exchanges must not be taken for this answer), send
// the interface-setting query `id` and collect the answer.
int32_t QueryInterfaceSetting(CComuIFSetEngine& engine, int32_t id) {
    return engine.Query(engine.ifSettingBuilder, id, CKVCommunicationIFSetting::GetCommandLength(id),
                        /*purgeFirst=*/true);
}

ReplyHeader HeaderOf(const ItemRow& item) {
    return ReplyHeader{2, item.replyHeader};
}

} // namespace

int32_t ReadNumberItem(CComuIFSetEngine& engine, const ItemRow& item, uint8_t* destination) {
    if (destination == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const int32_t received = QueryInterfaceSetting(engine, item.queryId);
    if (received != PRNIF_OK) {
        return received;
    }
    const ReplyHeader expected = HeaderOf(item);
    NumberReply reply{};
    const int32_t status = ParseNumberReply(engine.ReplyBytes(), engine.ReplyLength(), &expected, &reply);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    // The value limit is tested before the item number.
    if (reply.value > item.valueLimit) {
        return MapBuilderStatus(kBuilderMalformedReply);
    }
    if (reply.itemNumber != item.item) {
        return MapBuilderStatus(kBuilderWrongReply);
    }
    // A one-byte field keeps the low 8 bits; a four-byte field the whole value.
    if (item.size == 1) {
        *destination = static_cast<uint8_t>(reply.value & 0xFF);
    } else {
        std::memcpy(destination, &reply.value, sizeof reply.value);
    }
    return PRNIF_OK;
}

int32_t ReadUsbClass(CComuIFSetEngine& engine, uint8_t* usbClass) {
    return ReadNumberItem(engine, RecordItem(PRNIF_SEL_USB_CLASS), usbClass);
}

int32_t ReadBaudRate(CComuIFSetEngine& engine, int32_t* baudRate) {
    return ReadNumberItem(engine, RecordItem(PRNIF_SEL_BAUD_RATE), reinterpret_cast<uint8_t*>(baudRate));
}

int32_t ReadSerialItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* value) {
    if (value == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const ItemRow* item = FindItemByQuery(commandId, ReadForm::kByte);
    if (item == nullptr) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    const int32_t received = QueryInterfaceSetting(engine, commandId);
    if (received != PRNIF_OK) {
        return received;
    }
    const ReplyHeader expected = HeaderOf(*item);
    NumberReply reply{};
    const int32_t status = ParseByteReply(engine.ReplyBytes(), engine.ReplyLength(), &expected, &reply);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    if (reply.itemNumber != item->item) {
        return MapBuilderStatus(kBuilderWrongReply);
    }
    *value = static_cast<uint8_t>(reply.value);
    return PRNIF_OK;
}

int32_t ReadBluetoothItem(CComuIFSetEngine& engine, int32_t commandId, uint8_t* destination, uint32_t copyLength) {
    if (destination == nullptr || !engine.HasTransport()) {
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
    const int32_t status = CheckBluetoothItemReply(commandId, engine.ReplyBytes(), engine.ReplyLength(), destination,
                                                   static_cast<int32_t>(copyLength));
    return status == kBuilderOk ? PRNIF_OK : MapBuilderStatus(status);
}
