// Replies framed by '_' (0x5F) and ended by NUL, as the interface information comes.
#include <cstring>
#include <memory>
#include <new>

#include "replies/reply_parsers.h"

namespace {

constexpr uint8_t kFrameStart = 0x5F;
// The payload count includes its NUL: two 16-bit values need a count above 4.
constexpr uint32_t kValuePairPayload = 4;

} // namespace

int32_t ExtractFramedPayload(const uint8_t* bytes, int32_t length, FramedPayload* payload) {
    if (bytes == nullptr || payload == nullptr || payload->buffer == nullptr) {
        return kBuilderBadArgument;
    }
    if (length < 2) {
        return kBuilderMalformedReply;
    }
    // Only the first '_' counts; a later frame is never looked at.
    const void* start = std::memchr(bytes, kFrameStart, static_cast<size_t>(length));
    if (start == nullptr) {
        return kBuilderMalformedReply;
    }
    const uint8_t* first = static_cast<const uint8_t*>(start) + 1;
    const size_t remaining = static_cast<size_t>(bytes + length - first);
    const void* nul = std::memchr(first, 0, remaining);
    if (nul == nullptr) {
        return kBuilderMalformedReply;
    }
    const size_t count = static_cast<size_t>(static_cast<const uint8_t*>(nul) - first) + 1;
    std::memcpy(payload->buffer, first, count);
    payload->length = static_cast<uint32_t>(count);
    return kBuilderOk;
}

int32_t ParseFramedValuePair(const uint8_t* bytes, int32_t length, uint16_t* first, uint16_t* second) {
    if (bytes == nullptr || first == nullptr || second == nullptr) {
        return kBuilderBadArgument;
    }
    // The payload never exceeds the reply, so a buffer as long as the reply holds it.
    // A range of fewer than one byte still gets a one-byte buffer; the extraction
    // then reports the reply as malformed.
    const size_t size = length > 0 ? static_cast<size_t>(length) : 1;
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[size]());
    if (!work) {
        return kBuilderNoMemory;
    }
    FramedPayload payload{0, work.get()};
    const int32_t status = ExtractFramedPayload(bytes, length, &payload);
    if (status != kBuilderOk) {
        return status;
    }
    if (payload.length <= kValuePairPayload) {
        return kBuilderMalformedReply;
    }
    *first = static_cast<uint16_t>(work[0] | (work[1] << 8));
    *second = static_cast<uint16_t>(work[2] | (work[3] << 8));
    return kBuilderOk;
}
