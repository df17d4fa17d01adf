// Display widths and the console's width on Windows. Widths come from the
// system's own character types (GetStringTypeW): nonspacing marks take no
// column, fullwidth and ideographic characters two.
#include <windows.h>

#include "common/text_table.h"

namespace prnif {

int CodePointWidth(char32_t point) {
    if (point >= 0x10000) {
        // Beyond the basic plane GetStringTypeW sees only surrogates; the
        // ideographic planes are wide.
        return point >= 0x20000 && point <= 0x3FFFD ? 2 : 1;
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
