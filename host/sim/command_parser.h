// Incremental parser over the byte stream a host writes to the printer: a
// command may arrive split over several writes, and unknown bytes are skipped
// one at a time so that the next real command is still recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/printer_state.h"

namespace prnif::sim {

enum class CommandKind {
    UserSetting,        // GS ( E pL pH fn parameters
    PrinterInformation, // GS I n
    ModeChange,         // DLE DC4 06 00 m 01 03 14 01 06 02 08
    SelectStandardMode, // ESC S
    GsT,                // GS T n
    Justification,      // ESC a n
    PrintMode,          // ESC ! n
    Ack,                // 0x06: send the next part of a multi-part reply
    Cancel,             // 0x18: end a multi-part transfer
    Unknown,            // bytes no command starts with, skipped
};

struct Command {
    CommandKind kind = CommandKind::Unknown;
    // UserSetting: fn; PrinterInformation: n; ModeChange: the mode; the
    // single-parameter ESC/GS commands: their parameter.
    uint8_t function = 0;
    // UserSetting: the bytes after fn.
    Bytes parameters;
    // Every byte of the command as it arrived.
    Bytes raw;
};

class CCommandParser {
public:
    // Appends bytes and returns every command completed by them, in order.
    // Consecutive unknown bytes are reported as one Unknown command.
    std::vector<Command> Push(const uint8_t* data, size_t size);
    // Bytes held back because the command they start is not complete yet.
    size_t Pending() const { return pending.size(); }
    void Reset() { pending.clear(); }

private:
    Bytes pending;
};

} // namespace prnif::sim
