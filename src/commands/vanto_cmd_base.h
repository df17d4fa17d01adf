// The common base of the four command builders and their command-length tables.
#pragma once

#include <cstdint>

#include "commands/builder_status.h"

// One row of a builder's command-length table; a table ends with id 0.
struct CommandLengthEntry {
    int32_t id;
    int32_t length;
};

// Linear lookup of `id` in a table ended by id 0; 0 means "not supported".
uint32_t LookupCommandLength(int32_t id, const CommandLengthEntry* table);

class CVANTOCmdBase {
public:
    virtual ~CVANTOCmdBase() = default;
    // Writes the command for `id` into `out`; *inOutLength is the capacity on
    // entry and the bytes written on success. Returns a builder status.
    virtual int32_t BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) = 0;
    // Generic table lookup; kept for the interface, the library uses GetCommandLength.
    virtual uint32_t FindValue(int32_t key, const CommandLengthEntry* table);
};
