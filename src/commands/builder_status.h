// Builder status: what every command builder and reply parser returns.
// MapBuilderStatus (engine/result_codes.h) turns it into a result code.
#pragma once

#include <cstdint>

enum BuilderStatus : int32_t {
    kBuilderOk = 0,
    kBuilderBadArgument = 1,    // null pointer, ID 0, empty list, non-positive value, empty text
    kBuilderNoMemory = 2,       // a work buffer could not be allocated
    kBuilderBufferTooSmall = 3, // the caller's buffer is smaller than the command
    kBuilderNotSupported = 4,   // the ID is absent, has length 0 or has no bytes
    kBuilderStatus5 = 5,        // produced by nothing; still translated
    kBuilderMalformedReply = 6, // the printer's reply is malformed
    kBuilderStatus7 = 7,        // produced by nothing; still translated
    kBuilderTooManyItems = 8,   // too many items for one command
    kBuilderWrongReply = 9,     // the reply answers another request
};
