// The table writer's display widths on Windows, from the system's character
// types: the same columns as on Linux for the texts the tool shows.
#include <gtest/gtest.h>

#include "common/text_table.h"

namespace {

TEST(TextTableWin, DisplayWidthCountsColumnsNotBytes) {
    const struct {
        const char* text;
        size_t width;
    } cases[] = {
        {"baud-rate", 9},
        {"caf\xC3\xA9", 4},
        {"cafe\xCC\x81", 4},             // a combining acute takes no column
        {"\xE6\xBC\xA2\xE5\xAD\x97", 4}, // CJK ideographs
        {"\xEF\xBC\xA1\xEF\xBC\xA2", 4}, // fullwidth A and B
        {"\xE3\x81\x82\xE3\x82\xA2", 4}, // hiragana and katakana
        {"\xED\x95\x9C\xEA\xB8\x80", 4}, // Hangul syllables
        {"\xCE\xB1\xCE\xB2\xCE\xB3", 3}, // Greek: narrow
        {"\xEF\xBD\xB1", 1},             // a halfwidth katakana
        {"\xF0\x9F\x98\x80", 2},         // an emoji
        {"\xF0\xA0\x80\x80", 2},         // an ideograph beyond the basic plane
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prnif::DisplayWidth(c.text), c.width) << c.text;
    }
}

TEST(TextTableWin, ATableFitsAWidth) {
    prnif::CTextTable table({{"ITEM"}, {"VALUE", prnif::Wrap::Exact, 40, 8}});
    table.AddRow({"\xE6\xBC\xA2\xE5\xAD\x97", "a value long enough to be wrapped at twenty columns"});
    EXPECT_EQ(table.Render(20), "ITEM  VALUE\n"
                                "\xE6\xBC\xA2\xE5\xAD\x97  a value long\n"
                                "      enough to be\n"
                                "      wrapped at\n"
                                "      twenty columns\n");
}

} // namespace
