// The table writer: display widths of UTF-8 text, escaped control bytes, long
// cells wrapped without losing a character, and tables fitted to a width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/text_table.h"

using namespace prnif;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// How often each character other than a space occurs: a table may move a
// cell's characters onto other lines, never lose one.
std::map<std::string, int> Characters(const std::string& text) {
    std::map<std::string, int> counts;
    for (size_t at = 0; at < text.size();) {
        size_t length = 1;
        while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
        const std::string character = text.substr(at, length);
        if (character != " " && character != "\n") {
            ++counts[character];
        }
        at += length;
    }
    return counts;
}

void ExpectAllKept(const std::string& rendered, const std::vector<std::string>& cells) {
    std::string all;
    for (const std::string& cell : cells) {
        all += cell;
    }
    const std::map<std::string, int> shown = Characters(rendered);
    for (const auto& [character, count] : Characters(all)) {
        const auto found = shown.find(character);
        EXPECT_GE(found == shown.end() ? 0 : found->second, count) << "'" << character << "' lost in\n" << rendered;
    }
}

TEST(TextTable, DisplayWidthCountsColumnsNotBytes) {
    const struct {
        const char* text;
        size_t width;
    } cases[] = {
        {"baud-rate", 9},
        {"caf\xC3\xA9", 4},              // precomposed e acute: two bytes, one column
        {"cafe\xCC\x81", 4},             // e and a combining acute: the mark takes none
        {"\xE6\xBC\xA2\xE5\xAD\x97", 4}, // two CJK ideographs, two columns each
        {"\xEF\xBC\xA1\xEF\xBC\xA2", 4}, // fullwidth A and B
        {"\xED\x95\x9C\xEA\xB8\x80", 4}, // two Hangul syllables
        {"\xCE\xB1\xCE\xB2\xCE\xB3", 3}, // Greek: narrow
        {"a\xE2\x80\x8B"
         "b",
         2},                     // a zero-width space between
        {"\xF0\x9F\x98\x80", 2}, // an emoji shown as a picture
        {"\xF0\xA0\x80\x80", 2}, // an ideograph beyond the basic plane
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
    }
}

TEST(TextTable, ControlBytesAndBytesThatAreNotUtf8AreEscaped) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"\x1B[2J", "\\x1B[2J"},               // an escape sequence never reaches the terminal
        {"a\rb\nc\td", "a\\x0Db\\x0Ac\\x09d"}, // nor a carriage return, newline or tab
        {"x\x7Fy", "x\\x7Fy"},                 // DEL
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                   // a C1 control (CSI) in UTF-8
        {"\xFF\xFE", "\\xFF\\xFE"},          // bytes no UTF-8 text holds
        {"\xC0\xAF", "\\xC0\\xAF"},          // an overlong slash
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"}, // a surrogate
        {"ok\xE6\xBC", "ok\\xE6\\xBC"},      // a character cut short at the end
        {std::string("nul\0here", 8), "nul\\x00here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalText(c.text), c.shown);
    }
}

// Text of every kind lines up: the second column starts at the same display
// column on every line, whatever the first holds.
TEST(TextTable, ColumnsAlignByDisplayWidth) {
    const std::vector<std::string> names = {"plain",   "caf\xC3\xA9", "cafe\xCC\x81", "\xE6\xBC\xA2\xE5\xAD\x97",
                                            "\x1B[1m", "\xEF\xBC\xA1"};
    CTextTable table({{"NAME"}, {"VALUE"}});
    for (const std::string& name : names) {
        table.AddRow({name, "v"});
    }
    for (const std::optional<size_t> width : {std::optional<size_t>(), std::optional<size_t>(80)}) {
        const std::vector<std::string> lines = Lines(table.Render(width));
        ASSERT_EQ(lines.size(), names.size() + 1);
        const size_t header = lines[0].find("VALUE");
        for (size_t i = 1; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].back(), 'v') << lines[i];
            EXPECT_EQ(DisplayWidth(lines[i].substr(0, lines[i].size() - 1)), header) << lines[i];
        }
        EXPECT_THAT(table.Render(width), Not(HasSubstr("\x1B")));
    }
}

// A value of 256 columns widens no other row: on a pipe it is shown whole on
// its own row's line, and with a width it wraps within its column, its lines
// joined being the value, never cut.
TEST(TextTable, ALongValueWidensNoOtherRow) {
    std::string hex;
    for (int i = 0; i < 86; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", i);
        hex += (i == 0 ? "" : " ") + std::string(byte);
    }
    CTextTable table({{"ITEM"}, {"VALUE", Wrap::Exact, 40}, {"MEANING", Wrap::Words}});
    table.AddRow({"short", "1", "one"});
    table.AddRow({"long", hex, "many bytes"});
    table.AddRow({"after", "2", "two"});

    const std::vector<std::string> piped = Lines(table.Render(std::nullopt));
    ASSERT_EQ(piped.size(), 4u);
    const size_t meaning = piped[0].find("MEANING");
    EXPECT_EQ(meaning, piped[0].find("VALUE") + 40 + 2);
    EXPECT_EQ(piped[1].find("one"), meaning);
    EXPECT_EQ(piped[3].find("two"), meaning);
    EXPECT_EQ(piped[2], "long   " + hex + "  many bytes");

    const std::vector<std::string> lines = Lines(table.Render(100));
    const size_t column = lines[0].find("VALUE");
    std::string joined;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        EXPECT_LE(DisplayWidth(lines[i]), 100u) << lines[i];
        std::string part = lines[i].substr(column, 40);
        while (!part.empty() && part.back() == ' ') {
            part.pop_back();
        }
        joined += (joined.empty() ? "" : " ") + part;
    }
    // The lines break after a space, so no byte is split over two lines.
    EXPECT_EQ(joined, hex);
    EXPECT_GT(lines.size(), 8u);
    EXPECT_EQ(lines.back().find("two"), lines[0].find("MEANING"));
}

// At 1, 40 and 80 columns no line is wider than the width (a character two
// columns wide is kept out of the one-column case: it cannot fit), and no
// character of any cell is lost, wrapped as it may be.
TEST(TextTable, FitsNarrowWidthsAndLosesNothing) {
    const std::vector<std::vector<std::string>> rows = {
        {"interface-selection", "2", "interface selection (customized setting 10)"},
        {"bt-item-a", "\"simulated item A, long enough for two parts\"", "Bluetooth item A"},
        {"caf\xC3\xA9-name", "cafe\xCC\x81 \xCE\xB1\xCE\xB2", "caf\xC3\xA9 au lait, avec cr\xC3\xA8me"},
        {"hex", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17", "bytes"},
    };
    std::vector<std::vector<std::string>> wide = rows;
    wide.push_back({"\xE6\xBC\xA2\xE5\xAD\x97", "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "\xE6\xBC\xA2"});
    for (const size_t width : {1u, 40u, 80u}) {
        CTextTable table(
            {{"ITEM", Wrap::Exact, 0, 8}, {"VALUE", Wrap::Exact, 40, 16}, {"MEANING", Wrap::Words, 0, 20, true}});
        std::vector<std::string> cells;
        for (const std::vector<std::string>& row : width == 1 ? rows : wide) {
            table.AddRow(row, {false, false, true});
            cells.insert(cells.end(), row.begin(), row.end());
        }
        const std::string rendered = table.Render(width);
        for (const std::string& line : Lines(rendered)) {
            EXPECT_LE(DisplayWidth(line), width) << "at " << width << ": " << line;
        }
        ExpectAllKept(rendered, cells);
    }
}

// The meaning column is left out below the width it needs, and kept above it;
// a kept cell (a failure's message) still shows, under its row.
TEST(TextTable, ADroppableColumnGoesBelowItsWidthButAKeptCellStays) {
    const auto render = [](size_t width) {
        CTextTable table({{"ITEM"}, {"VALUE", Wrap::Exact, 40, 16}, {"MEANING", Wrap::Words, 0, 20, true}});
        table.AddRow({"usb-class", "1", "USB class"});
        table.AddRow({"baud-rate", "error 5", "no reply from the printer"}, {false, false, true});
        return table.Render(width);
    };
    const std::string narrow = render(30);
    EXPECT_THAT(narrow, Not(HasSubstr("MEANING")));
    EXPECT_THAT(narrow, Not(HasSubstr("USB class")));
    EXPECT_THAT(narrow, HasSubstr("\n  no reply from the printer\n"));
    const std::string wide = render(80);
    EXPECT_THAT(wide, HasSubstr("MEANING"));
    EXPECT_THAT(wide, HasSubstr("USB class"));
    EXPECT_EQ(Lines(wide).size(), 3u);
}

TEST(TextTable, TableWidthComesFromColumnsWhenItNamesANumber) {
    const struct {
        const char* columns;
        std::optional<size_t> width;
    } cases[] = {{"40", 40},        {"1", 1}, {"0", std::nullopt}, {"-5", std::nullopt}, {"80x", std::nullopt},
                 {"", std::nullopt}};
    // Where COLUMNS names no width, the terminal's (none under ctest, whose
    // stdout is a pipe) is taken.
    const std::optional<size_t> terminal = StdoutTerminalColumns();
    for (const auto& c : cases) {
        ::setenv("COLUMNS", c.columns, 1);
        EXPECT_EQ(StdoutTableWidth(), c.width ? c.width : terminal) << c.columns;
    }
    ::unsetenv("COLUMNS");
    EXPECT_EQ(StdoutTableWidth(), terminal);
}

} // namespace
