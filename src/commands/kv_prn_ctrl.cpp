// Printer-control commands; ID 20 opens every user-setting-mode transaction.
#include "commands/kv_prn_ctrl.h"

#include "commands/command_table.h"

namespace {
constexpr CommandRow kRows[] = {
    // ESC S, GS T 0, ESC a 0, ESC ! 0: standard mode, left aligned, plain font.
    Fixed(kPrnCtrlOpening, 0x1B, 0x53, 0x1D, 0x54, 0x00, 0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00),
    LengthOnly(21, 3),
    Fixed(22, 0x1B, 0x4D, 0x30),
    Fixed(23, 0x1B, 0x4D, 0x31),
    Fixed(24, 0x1B, 0x21, 0x00),
    Fixed(25, 0x1B, 0x21, 0x01),
    LengthOnly(26, 3),
    LengthOnly(27, 6),
    Fixed(28, 0x1B, 0x25, 0x01),
    Fixed(29, 0x1B, 0x25, 0x00),
    Fixed(30, 0x1C, 0x2E),
};
static_assert(IsWellFormed(kRows));

constexpr auto kLengths = MakeLengthTable(kRows);
constexpr CommandSet kCommands{kRows, std::size(kRows), kLengths.data()};
} // namespace

int32_t CKVPRNCtrl::BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) {
    return BuildFromCommandSet(kCommands, IdZeroCheck::kReject, id, out, inOutLength);
}

uint32_t CKVPRNCtrl::GetCommandLength(int32_t id) {
    return LookupCommandLength(id, kLengths.data());
}
