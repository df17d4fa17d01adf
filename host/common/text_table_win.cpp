// Display widths and the console's width on Windows. Widths come from the
// system's own character types (GetStringTypeW): nonspacing marks take no
// column, fullwidth and ideographic characters two. Hangul, which those types
// do not call fullwidth, and the pictographs beyond the basic plane, which
// GetStringTypeW cannot see, are named by their blocks.
#include <windows.h>

#include "common/text_table.h"

namespace prnif {
namespace {

bool InWideBlock(char32_t point) {
    return (point >= 0x1100 && point <= 0x115F) ||   // Hangul leading consonants
           (point >= 0xAC00 && point <= 0xD7A3) ||   // Hangul syllables
           (point >= 0x1F300 && point <= 0x1F64F) || // pictographs and emoticons
           (point >= 0x1F900 && point <= 0x1F9FF) || // more pictographs
           (point >= 0x20000 && point <= 0x3FFFD);   // the ideographic planes
}

} // namespace

int CodePointWidth(char32_t point) {
    if (InWideBlock(point)) {
        return 2;
    }
    if (point >= 0x10000) {
        return 1;
    }
    const auto unit = static_cast<wchar_t>(point);
    WORD type = 0;
    if (GetStringTypeW(CT_CTYPE3, &unit, 1, &type) == 0) {
        return 1;
    }
    if ((type & C3_NONSPACING) != 0 && (type & C3_ALPHA) == 0) {
        return 0;
    }
    if ((type & C3_HALFWIDTH) == 0 && (type & (C3_FULLWIDTH | C3_IDEOGRAPH | C3_HIRAGANA | C3_KATAKANA)) != 0) {
        return 2;
    }
    return 1;
}

std::optional<size_t> StdoutTerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return static_cast<size_t>(columns);
        }
    }
    return std::nullopt;
}

} // namespace prnif
