// Table lookup and the generic fixed-command build shared by every builder.
#include "commands/command_table.h"

#include <cstring>

uint32_t LookupCommandLength(int32_t id, const CommandLengthEntry* table) {
    if (table == nullptr) {
        return 0;
    }
    // ID 0 ends the table, so it never matches; the first equal entry wins.
    for (const CommandLengthEntry* entry = table; entry->id != 0; ++entry) {
        if (entry->id == id) {
            return entry->length > 0 ? static_cast<uint32_t>(entry->length) : 0;
        }
    }
    return 0;
}

uint32_t CVANTOCmdBase::FindValue(int32_t key, const CommandLengthEntry* table) {
    return LookupCommandLength(key, table);
}

int32_t BuildFromCommandSet(const CommandSet& set, IdZeroCheck idZero, int32_t id, uint8_t* out,
                            uint32_t* inOutLength) {
    if (idZero == IdZeroCheck::kReject && id == 0) {
        return kBuilderBadArgument;
    }
    if (out == nullptr || inOutLength == nullptr) {
        return kBuilderBadArgument;
    }
    // Capacity before support: an ID known by length only answers "too small"
    // when the buffer cannot hold that length.
    const uint32_t length = LookupCommandLength(id, set.lengths);
    if (length > *inOutLength) {
        return kBuilderBufferTooSmall;
    }
    if (length == 0) {
        return kBuilderNotSupported;
    }
    for (std::size_t i = 0; i < set.rowCount; ++i) {
        const CommandRow& row = set.rows[i];
        if (row.id != id) {
            continue;
        }
        if (row.size == 0) {
            return kBuilderNotSupported;
        }
        std::memcpy(out, row.bytes.data(), row.size);
        *inOutLength = row.size;
        return kBuilderOk;
    }
    return kBuilderNotSupported;
}
