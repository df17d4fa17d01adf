// The printer-information query of the temporary CDipSWEngine.
#include "engine/dip_sw_engine.h"

#include <memory>
#include <new>

#include "engine/result_codes.h"
#include "replies/reply_parsers.h"

namespace {
constexpr int32_t kInfoRequestDefault = 126;
constexpr int32_t kInfoRequestVariant = 128;
constexpr int32_t kRetryLimit = 5;
constexpr int32_t kPollLimit = 50;
} // namespace

int32_t CDipSWEngine::QueryInterfaceInformation(uint16_t* first, uint16_t* second, int32_t infoVariant) {
    if (first == nullptr || second == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    const int32_t id = infoVariant != 0 ? kInfoRequestVariant : kInfoRequestDefault;
    const uint32_t length = CKVPrinterInformation::GetCommandLength(id);
    if (length == 0) {
        return PRNIF_ERR_BAD_REQUEST;
    }
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[length]());
    if (!command) {
        return PRNIF_ERR_NO_MEMORY;
    }
    uint32_t count = length;
    const int32_t built = printerInfoBuilder.BuildCommand(id, command.get(), &count);
    if (built != kBuilderOk) {
        return MapBuilderStatus(built);
    }
    uint32_t written = 0;
    const int32_t sent = SendBytes(command.get(), count, &written, kRetryLimit);
    if (sent != PRNIF_OK) {
        return sent;
    }
    const int32_t received = ReceiveReply(kPollLimit);
    if (received != PRNIF_OK) {
        return received;
    }
    uint16_t firstValue = 0;
    uint16_t secondValue = 0;
    const int32_t status = ParseFramedValuePair(replyBuffer, replyLength, &firstValue, &secondValue);
    if (status != kBuilderOk) {
        return MapBuilderStatus(status);
    }
    *first = firstValue;
    *second = secondValue;
    return PRNIF_OK;
}
