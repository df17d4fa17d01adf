// Printer-information requests: GS I n, and one DLE DC4 command.
#include "commands/kv_printer_information.h"

#include "commands/command_table.h"

namespace {
constexpr CommandRow kRows[] = {
    Fixed(120, 0x1D, 0x49, 0x44),
    Fixed(121, 0x10, 0x14, 0x12, 0x00, 0x03),
    Fixed(122, 0x1D, 0x49, 0x42),
    Fixed(123, 0x1D, 0x49, 0x41),
    Fixed(124, 0x1D, 0x49, 0x45),
    Fixed(125, 0x1D, 0x49, 0x72),
    Fixed(kPrinterInfoInterfaceInfo, 0x1D, 0x49, 0x6F),
    Fixed(127, 0x1D, 0x49, 0x43),
    Fixed(kPrinterInfoInterfaceInfoVariant, 0x1D, 0x49, 0x70),
    Fixed(129, 0x1D, 0x49, 0x21),
    Fixed(130, 0x1D, 0x49, 0x01),
    Fixed(131, 0x1D, 0x49, 0x74),
    Fixed(132, 0x1D, 0x49, 0x24),
    Fixed(133, 0x1D, 0x49, 0x70), // same bytes as the variant request
    Fixed(134, 0x1D, 0x49, 0x60),
    Fixed(135, 0x1D, 0x49, 0x6E),
};
static_assert(IsWellFormed(kRows));

constexpr auto kLengths = MakeLengthTable(kRows);
constexpr CommandSet kCommands{kRows, std::size(kRows), kLengths.data()};
} // namespace

// This class has no separate ID-0 check: ID 0 is simply absent from the table.
int32_t CKVPrinterInformation::BuildCommand(int32_t id, uint8_t* out, uint32_t* inOutLength) {
    return BuildFromCommandSet(kCommands, IdZeroCheck::kLookUp, id, out, inOutLength);
}

uint32_t CKVPrinterInformation::GetCommandLength(int32_t id) {
    return LookupCommandLength(id, kLengths.data());
}
