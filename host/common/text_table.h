// The tool's one table writer: columns aligned by display width (a wide
// character takes two columns, a combining mark none), control bytes shown
// escaped, the whole fitted to a width by wrapping cells, never cutting them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prnif {

// Columns one code point takes on a terminal: 0 (combining marks, zero-width
// characters), 1, or 2 (East Asian wide and fullwidth characters). Not
// defined for control characters, which TerminalText escapes first.
int CodePointWidth(char32_t point);

// `text` safe to print on a terminal: control bytes (C0, DEL, C1) and bytes
// that are not UTF-8 as \xNN, so that no byte of a value moves the cursor or
// changes the terminal's state, and every other character as it is.
std::string TerminalText(std::string_view text);

// Columns `text` takes on a terminal, for text TerminalText has made safe.
size_t DisplayWidth(std::string_view text);

// How a column's cells are broken over lines when they do not fit.
enum class Wrap {
    Exact, // at the column's width, every character kept (values: the lines joined are the value)
    Words, // at spaces where there are some (prose: meanings, messages)
};

struct TableColumn {
    std::string header;
    Wrap wrap = Wrap::Exact;
    // Widest the column is made even when the width is not limited, so that
    // one long cell does not widen every row. 0: as wide as its widest cell.
    size_t widest = 0;
    // Narrowest the column may be squeezed to before the table gives up a
    // droppable column or is laid out as a list.
    size_t narrowest = 1;
    // Left out when the width cannot hold the table with it (a meaning that
    // the help also gives), rather than squeezing the other columns.
    bool droppable = false;
};

class CTextTable {
public:
    explicit CTextTable(std::vector<TableColumn> columns);
    // A row of cells, one per column; missing cells are empty. Cells are
    // passed through TerminalText. A cell `kept` flags (a failure's message)
    // is shown even when its column is left out: then on lines of its own
    // under the row, indented.
    void AddRow(std::vector<std::string> cells, std::vector<bool> kept = {});
    bool Empty() const { return rows.empty(); }
    // The table as lines ending in '\n', headed by the headers unless all are
    // empty. With a `width`, no line is wider where the table can be made to
    // fit: a cell that does not fit its column is wrapped onto the next lines;
    // below the width the narrowest columns need, every row is a list of its
    // cells, one per line, each after its header and wrapped to the width.
    // Without one (a pipe), each row is one line and each column as wide as
    // its widest cell up to `widest`: a longer cell is shown whole and moves
    // only the rest of its own row. A cell never loses a character.
    std::string Render(std::optional<size_t> width) const;

private:
    std::vector<TableColumn> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> keptCells;
};

// The width the tool's tables on stdout are fitted to: COLUMNS when it names
// a positive number, else the terminal's width when stdout is a terminal,
// else none (output to a file or a pipe keeps every row on its lines as wide
// as it is).
std::optional<size_t> StdoutTableWidth();

// The width of the terminal stdout is, none when it is not one (one file per
// platform, with CodePointWidth).
std::optional<size_t> StdoutTerminalColumns();

} // namespace prnif
