// The table writer: terminal-safe cells, display widths, wrapping and the
// fitting of the columns to a width.
#include "common/text_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace prnif {
namespace {

constexpr size_t kGap = 2; // spaces between two columns
constexpr size_t kListIndent = 2;

// The code point of a well-formed UTF-8 sequence at `text[at]` and its length,
// or a length of 0 for a byte that starts none (overlong forms, surrogates and
// points past U+10FFFF included).
std::pair<char32_t, size_t> DecodeUtf8(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (at + length > text.size()) {
        return {0, 0};
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return {0, 0};
    }
    return {point, length};
}

bool IsControl(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point < 0xA0);
}

// One code point of a safe text: where it starts, how long it is, how wide.
struct Unit {
    size_t at;
    size_t length;
    size_t width;
};

std::vector<Unit> Units(std::string_view text) {
    std::vector<Unit> units;
    for (size_t at = 0; at < text.size();) {
        const auto [point, length] = DecodeUtf8(text, at);
        const size_t step = length == 0 ? 1 : length;
        const size_t width = length == 0 || IsControl(point) ? 1 : static_cast<size_t>(CodePointWidth(point));
        units.push_back({at, step, width});
        at += step;
    }
    return units;
}

// `text` broken into lines of at most `width` columns. A line holds at least
// one character, so a wide character on a one-column line stands alone.
std::vector<std::string> WrapCell(const std::string& text, size_t width, Wrap wrap) {
    std::vector<std::string> lines;
    const std::vector<Unit> units = Units(text);
    size_t first = 0;
    while (first < units.size()) {
        size_t used = 0;
        size_t end = first;
        while (end < units.size() && (used + units[end].width <= width || end == first)) {
            used += units[end].width;
            ++end;
        }
        // The line ends after its last space when the text goes on, so that a
        // break falls between words or hex bytes, not inside one. A value's
        // line keeps the space it breaks at, so that no line of a value starts
        // with one and the lines joined are the value.
        size_t cut = end;
        if (end < units.size() && (wrap == Wrap::Exact || text[units[end].at] != ' ')) {
            for (size_t i = end; i > first + 1; --i) {
                if (text[units[i - 1].at] == ' ') {
                    cut = i;
                    break;
                }
            }
        }
        const size_t from = units[first].at;
        const size_t to = cut < units.size() ? units[cut].at : text.size();
        std::string line = text.substr(from, to - from);
        size_t next = cut;
        if (wrap == Wrap::Words) {
            // Prose loses the spaces at a break; a value keeps every one.
            while (!line.empty() && line.back() == ' ' && next < units.size()) {
                line.pop_back();
            }
            while (next < units.size() && text[units[next].at] == ' ') {
                ++next;
            }
        }
        lines.push_back(std::move(line));
        first = next;
    }
    if (lines.empty()) {
        lines.emplace_back();
    }
    return lines;
}

void AppendPadded(std::string& line, const std::string& text, size_t width) {
    line += text;
    const size_t shown = DisplayWidth(text);
    if (shown < width) {
        line.append(width - shown, ' ');
    }
}

void EndLine(std::string& out, std::string line) {
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    out += line;
    out += '\n';
}

} // namespace

std::string TerminalText(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto [point, length] = DecodeUtf8(text, at);
        if (length == 0 || IsControl(point)) {
            // A C1 control is two bytes in UTF-8; each is shown.
            const size_t count = length == 0 ? 1 : length;
            for (size_t i = 0; i < count; ++i) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at + i]));
                safe += escaped;
            }
            at += count;
        } else {
            safe.append(text.substr(at, length));
            at += length;
        }
    }
    return safe;
}

size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    for (const Unit& unit : Units(text)) {
        width += unit.width;
    }
    return width;
}

CTextTable::CTextTable(std::vector<TableColumn> tableColumns) : columns(std::move(tableColumns)) {}

void CTextTable::AddRow(std::vector<std::string> cells, std::vector<bool> kept) {
    cells.resize(columns.size());
    kept.resize(columns.size(), false);
    keptCells.push_back(std::move(kept));
    for (std::string& cell : cells) {
        cell = TerminalText(cell);
    }
    rows.push_back(std::move(cells));
}

std::string CTextTable::Render(std::optional<size_t> width) const {
    const size_t count = columns.size();
    std::vector<std::string> headers;
    std::vector<size_t> natural(count, 0);
    for (size_t i = 0; i < count; ++i) {
        headers.push_back(TerminalText(columns[i].header));
        const size_t header = DisplayWidth(headers[i]);
        size_t widest = header;
        for (const std::vector<std::string>& row : rows) {
            widest = std::max(widest, DisplayWidth(row[i]));
        }
        natural[i] = columns[i].widest > 0 ? std::min(widest, std::max(columns[i].widest, header)) : widest;
        natural[i] = std::max<size_t>(natural[i], 1);
    }
    std::vector<size_t> shown(count);
    for (size_t i = 0; i < count; ++i) {
        shown[i] = i;
    }
    auto narrowest = [&](size_t i) { return std::max<size_t>(columns[i].narrowest, 1); };
    auto gaps = [&] { return shown.empty() ? 0 : kGap * (shown.size() - 1); };
    bool asList = false;
    std::vector<size_t> widths = natural;
    if (width) {
        // A droppable column goes when the width cannot hold every column at
        // its narrowest; the last such column goes first.
        auto needs = [&] {
            size_t total = gaps();
            for (const size_t i : shown) {
                total += std::min(natural[i], narrowest(i));
            }
            return total;
        };
        while (needs() > *width) {
            const auto last =
                std::find_if(shown.rbegin(), shown.rend(), [&](size_t i) { return columns[i].droppable; });
            if (last == shown.rend()) {
                break;
            }
            shown.erase(std::next(last).base());
        }
        size_t least = gaps();
        size_t total = gaps();
        for (const size_t i : shown) {
            least += std::min(natural[i], narrowest(i));
            total += natural[i];
        }
        if (least > *width) {
            asList = true;
        } else {
            // The widest column gives a column at a time, so that a long
            // value and a long meaning share the width, and a narrow column
            // (an item's name) keeps its width longest; on a tie the later
            // column gives.
            size_t excess = total > *width ? total - *width : 0;
            while (excess > 0) {
                size_t widest = count;
                for (const size_t i : shown) {
                    if (widths[i] > narrowest(i) && (widest == count || widths[i] >= widths[widest])) {
                        widest = i;
                    }
                }
                if (widest == count) {
                    break;
                }
                --widths[widest];
                --excess;
            }
        }
    }

    std::string out;
    if (asList) {
        // Too narrow for columns side by side: each row's cells one under the
        // other, all but the first indented and named.
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::vector<std::string>& row = rows[r];
            for (size_t i = 0; i < count; ++i) {
                const bool isShown = std::find(shown.begin(), shown.end(), i) != shown.end();
                if (row[i].empty() || (!isShown && !keptCells[r][i])) {
                    continue;
                }
                const size_t indent = i == 0 || *width <= kListIndent ? 0 : kListIndent;
                // Under the first cell each cell says which column it is.
                const std::string text = i == 0 || headers[i].empty() ? row[i] : headers[i] + ": " + row[i];
                for (const std::string& line : WrapCell(text, *width - indent, columns[i].wrap)) {
                    EndLine(out, std::string(indent, ' ') + line);
                }
            }
        }
        return out;
    }
    auto emit = [&](const std::vector<std::string>& cells) {
        std::vector<std::vector<std::string>> wrapped;
        size_t height = 1;
        for (const size_t i : shown) {
            // Without a width a row keeps one line: a cell wider than its
            // column pushes the rest of its own row along, no other row.
            wrapped.push_back(width ? WrapCell(cells[i], widths[i], columns[i].wrap)
                                    : std::vector<std::string>{cells[i]});
            height = std::max(height, wrapped.back().size());
        }
        for (size_t lineIndex = 0; lineIndex < height; ++lineIndex) {
            std::string line;
            for (size_t k = 0; k < shown.size(); ++k) {
                const std::string& text = lineIndex < wrapped[k].size() ? wrapped[k][lineIndex] : std::string();
                if (k + 1 < shown.size()) {
                    AppendPadded(line, text, widths[shown[k]]);
                    line.append(kGap, ' ');
                } else {
                    line += text;
                }
            }
            EndLine(out, std::move(line));
        }
    };
    if (std::any_of(headers.begin(), headers.end(), [](const std::string& header) { return !header.empty(); })) {
        emit(headers);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        emit(rows[r]);
        for (size_t i = 0; i < count; ++i) {
            const bool isShown = std::find(shown.begin(), shown.end(), i) != shown.end();
            if (isShown || !keptCells[r][i] || rows[r][i].empty()) {
                continue;
            }
            const size_t indent = *width > kListIndent ? kListIndent : 0;
            for (const std::string& line : WrapCell(rows[r][i], *width - indent, columns[i].wrap)) {
                EndLine(out, std::string(indent, ' ') + line);
            }
        }
    }
    return out;
}

std::optional<size_t> StdoutTableWidth() {
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0) {
            return static_cast<size_t>(value);
        }
    }
    return StdoutTerminalColumns();
}

} // namespace prnif
