// The tool in terminal windows of given sizes: show's table fits the width the
// terminal says, and the progress bar is never wider than the terminal; on a
// pipe the table keeps its full lines unless COLUMNS names a width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

size_t Widest(const std::string& text) {
    size_t widest = 0;
    for (const std::string& line : Lines(text)) {
        widest = std::max(widest, line.size()); // the table of the simulated printer is ASCII
    }
    return widest;
}

// A printer of its own per test, so that no item holds another test's value.
std::vector<std::string> Show() {
    static int printers = 0;
    return {"--port", "sim:" + WriteTempFile("terminal-" + std::to_string(++printers) + ".json", "{}"), "show"};
}

TEST(ToolTerminal, ShowFitsTheTerminalsWidth) {
    const struct {
        unsigned short columns;
        bool meanings; // wide enough for the meaning column
    } cases[] = {{40, false}, {80, true}, {200, true}};
    for (const auto& c : cases) {
        const ToolRun run = RunToolOnTerminal(Show(), c.columns);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_LE(Widest(run.out), c.columns) << run.out;
        EXPECT_EQ(run.out.find("MEANING") != std::string::npos, c.meanings) << run.out;
        // Every item keeps its line and its whole value, wrapped as it may be.
        for (const char* shown : {"interface-selection", "bt-item-b", "38400", "\"b-one,b-two\""}) {
            EXPECT_THAT(run.out, HasSubstr(shown)) << c.columns;
        }
    }
    // A wide terminal shows the pipe's rows, only a value longer than its
    // column wrapped within it.
    ::unsetenv("COLUMNS");
    const std::vector<std::string> piped = Lines(RunTool(Show()).out);
    std::vector<std::string> rows;
    for (const std::string& line : Lines(RunToolOnTerminal(Show(), 200).out)) {
        if (line[0] != ' ') {
            rows.push_back(line);
        }
    }
    ASSERT_EQ(rows.size(), piped.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].substr(0, 21), piped[i].substr(0, 21));
    }
}

// The bar's every redraw (what follows a carriage return) stays one column
// short of the terminal's width; on a terminal too narrow for "100%" nothing
// is drawn at all.
TEST(ToolTerminal, TheBarIsNeverWiderThanTheTerminal) {
    for (const unsigned short columns : {1, 4, 5, 12, 30, 80}) {
        const ToolRun run = RunToolOnTerminal(Show(), columns);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string drawn;
        for (const char c : run.err) {
            if (c == '\r' || c == '\n') {
                EXPECT_LE(drawn.size(), static_cast<size_t>(columns - 1)) << columns << ": \"" << drawn << "\"";
                drawn.clear();
            } else {
                drawn += c;
            }
        }
        EXPECT_LE(drawn.size(), static_cast<size_t>(columns - 1)) << columns;
        EXPECT_EQ(run.err.find('%') != std::string::npos, columns > 4) << columns << ": " << run.err;
        if (columns == 30) {
            // Nine columns are left for the item's name: a cut one says so.
            EXPECT_THAT(run.err, HasSubstr("]   0% interfac~")) << run.err;
        }
    }
}

// A pipe has no width: the table is as wide as its cells (a long value still
// wraps in its column), unless COLUMNS names one.
TEST(ToolTerminal, OnAPipeColumnsAloneLimitsTheTable) {
    ::unsetenv("COLUMNS");
    const ToolRun piped = RunTool(Show());
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr("MEANING"));
    EXPECT_THAT(piped.out,
                HasSubstr("Bluetooth item B (',' is its 0x1F separator, '\\,' a comma, '\\\\' a backslash)"));
    EXPECT_GT(Widest(piped.out), 100u);
    ::setenv("COLUMNS", "40", 1);
    const ToolRun limited = RunTool(Show());
    ::unsetenv("COLUMNS");
    ASSERT_EQ(limited.exitCode, 0) << limited.err;
    EXPECT_LE(Widest(limited.out), 40u) << limited.out;
    EXPECT_THAT(limited.out, Not(HasSubstr("MEANING")));
}

} // namespace
