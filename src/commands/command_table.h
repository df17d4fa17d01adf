// The rows of a builder's command table (ID, complete length, bytes written)
// and the generic build over them, shared by the four builder classes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "commands/vanto_cmd_base.h"

// The longest fixed command of any builder: the 11-byte opening string.
inline constexpr std::size_t kMaxFixedCommandBytes = 11;

// One command of a builder class. `length` is the complete command as sent,
// including bytes a caller appends; `size` is what the builder itself writes,
// 0 for a command the class knows by length only.
struct CommandRow {
    int32_t id;
    int32_t length;
    uint8_t size;
    std::array<uint8_t, kMaxFixedCommandBytes> bytes;
};

// A command the builder writes in full.
template <typename... Bytes> constexpr CommandRow Fixed(int32_t id, Bytes... bytes) {
    static_assert(sizeof...(Bytes) <= kMaxFixedCommandBytes);
    return {id,
            static_cast<int32_t>(sizeof...(Bytes)),
            static_cast<uint8_t>(sizeof...(Bytes)),
            {static_cast<uint8_t>(bytes)...}};
}

// A command whose last `missing` bytes the caller appends after the builder's part.
template <typename... Bytes> constexpr CommandRow Partial(int32_t id, int32_t missing, Bytes... bytes) {
    CommandRow row = Fixed(id, bytes...);
    row.length += missing;
    return row;
}

// A command the class knows only by its length (no bytes: building it answers "not supported").
constexpr CommandRow LengthOnly(int32_t id, int32_t length) {
    return {id, length, 0, {}};
}

// A command the class builds with a builder of its own: known by length to
// BuildCommand (which answers "not supported"), its bytes the fixed part that
// the own builder starts with.
template <typename... Bytes> constexpr CommandRow Template(int32_t id, int32_t length, Bytes... bytes) {
    CommandRow row = Fixed(id, bytes...);
    row.length = length;
    row.size = 0;
    return row;
}

// The command-length table of a row set: the rows' IDs and lengths, ended by ID 0.
template <std::size_t N> constexpr std::array<CommandLengthEntry, N + 1> MakeLengthTable(const CommandRow (&rows)[N]) {
    std::array<CommandLengthEntry, N + 1> table{};
    for (std::size_t i = 0; i < N; ++i) {
        table[i] = {rows[i].id, rows[i].length};
    }
    table[N] = {0, 0};
    return table;
}

// Compile-time sanity of a row set: no ID 0 (it would end the table early),
// unique IDs, and never more bytes written than the command is long.
template <std::size_t N> constexpr bool IsWellFormed(const CommandRow (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].id == 0 || rows[i].size > rows[i].length) {
            return false;
        }
        for (std::size_t j = i + 1; j < N; ++j) {
            if (rows[i].id == rows[j].id) {
                return false;
            }
        }
    }
    return true;
}

// The rows of one builder class with its command-length table.
struct CommandSet {
    const CommandRow* rows;
    std::size_t rowCount;
    const CommandLengthEntry* lengths;
};

enum class IdZeroCheck { kReject, kLookUp };

// The builder contract over one command set: ID 0 (unless looked up like any
// other ID), null pointers, capacity against the table length, support, then
// the bytes. Nothing is written on any failure.
int32_t BuildFromCommandSet(const CommandSet& set, IdZeroCheck idZero, int32_t id, uint8_t* out, uint32_t* inOutLength);
