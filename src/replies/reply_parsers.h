// Parsers of the printer's answers: pure functions over a byte range that find the
// answer behind its header and return a builder status (commands/builder_status.h).
#pragma once

#include <cstdint>

#include "commands/builder_status.h"
#include "items/reply_headers.h"

// Size of the text field of a text reply. A text of exactly this many bytes fills
// the field without a terminating NUL; a longer text is rejected as malformed.
inline constexpr int32_t kReplyTextSize = 80;

// The header a parser looks for: `length` bytes (at least 2), not NUL-terminated.
struct ReplyHeader {
    int32_t length;
    const uint8_t* bytes;
};

// Output of ParseNumberReply and ParseByteReply.
struct NumberReply {
    uint8_t itemNumber; // item number named by the reply (0 to 255)
    uint32_t value;     // the decimal value, or the raw value byte widened
};

// Output of ParseTextReply and ParseTextPartReply. `text` is zero-filled before the
// text is copied in, so a text shorter than the field is NUL-terminated.
struct TextReply {
    uint8_t itemCode; // the byte naming the item, e.g. 'B'
    uint8_t text[kReplyTextSize];
};

// In/out record of ExtractFramedPayload: `buffer` is the caller's, at least as long
// as the whole reply; `length` receives the payload bytes plus the terminating NUL.
struct FramedPayload {
    uint32_t length;
    uint8_t* buffer;
};

// Finds the first occurrence of `header` in bytes[0, length) and stores in
// *afterHeader the index of the first byte behind it. kBuilderBadArgument for a
// missing argument or length 0, kBuilderMalformedReply when the reply is shorter
// than the header or holds no header, kBuilderNotSupported for a header shorter
// than 2 bytes (tested after the length).
int32_t FindReplyHeader(const uint8_t* bytes, int32_t length, const ReplyHeader* header, int32_t* afterHeader);

// Reads ASCII decimal digits from *position on, stopping at the first non-digit or at
// `length`; the value wraps modulo 2^32. *position is advanced past the digits (left
// unchanged when there is none). Returns 0 when bytes or position is missing.
uint32_t ParseDecimal(const uint8_t* bytes, int32_t length, int32_t* position);

// header, item number digits, 0x1F, value digits, NUL. kBuilderOk,
// kBuilderBadArgument, kBuilderNotSupported or kBuilderMalformedReply.
int32_t ParseNumberReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, NumberReply* reply);

// header, item number digits, 0x1F, one raw value byte (any value), NUL.
// kBuilderOk, kBuilderBadArgument, kBuilderNotSupported or kBuilderMalformedReply.
int32_t ParseByteReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, NumberReply* reply);

// header, item code byte, text (may be empty, at most 80 bytes), NUL.
// kBuilderOk, kBuilderBadArgument, kBuilderNotSupported or kBuilderMalformedReply.
int32_t ParseTextReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, TextReply* reply);

// header, continuation flag (0x40 last part, 0x41 more follow), item code byte, text of
// 1 to 80 bytes, NUL. *moreFollows receives 0 or 1. kBuilderOk,
// kBuilderBadArgument, kBuilderNotSupported or kBuilderMalformedReply.
int32_t ParseTextPartReply(const uint8_t* bytes, int32_t length, const ReplyHeader* header, TextReply* reply,
                           uint8_t* moreFollows);

// Parses a Bluetooth item reply (header 0x37 0x4A), checks that its item code is the
// one of the text item whose query `commandId` is (items/item_table.h), and copies
// the first `copyLength` bytes (1 to 80) of the zero-filled text field to
// `destination`. For an item whose row is comma-separated ('B') each 0x1F separator
// in the text becomes ','. kBuilderOk, kBuilderBadArgument, kBuilderNotSupported,
// kBuilderMalformedReply (from the parse) or kBuilderWrongReply (wrong item, or
// an ID without a text reply).
int32_t CheckBluetoothItemReply(int32_t commandId, const uint8_t* bytes, int32_t length, uint8_t* destination,
                                int32_t copyLength);

// Copies the bytes after the first 0x5F up to and including the first NUL behind it
// into payload->buffer and stores their number in payload->length. kBuilderOk,
// kBuilderBadArgument or kBuilderMalformedReply.
int32_t ExtractFramedPayload(const uint8_t* bytes, int32_t length, FramedPayload* payload);

// Reads two little-endian 16-bit values from the first four bytes of a framed reply's
// payload. kBuilderOk, kBuilderBadArgument, kBuilderNoMemory (no working buffer)
// or kBuilderMalformedReply (fewer than four payload bytes).
int32_t ParseFramedValuePair(const uint8_t* bytes, int32_t length, uint16_t* first, uint16_t* second);
