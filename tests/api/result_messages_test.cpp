// The result codes as hosts see them: the values are interface, and every code
// of the one list has its own message and name in prnif_messages.h.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "prnif/prnif_messages.h"

namespace {

// Pins the result constants to literal numbers and checks the name and message lookups against
// them. One test walks a handwritten table and then compares its length with the list macro, so a
// code added to only one of the two fails. The other test passes numbers outside the table and
// expects the fallback text and a null name.
struct Code {
    int32_t value;
    int32_t documented;
    const char* name;
};

TEST(ResultMessages, EveryCodeKeepsItsValueAndHasItsOwnMessageAndName) {
    const Code codes[] = {
        {PRNIF_OK, 1, "PRNIF_OK"},
        {PRNIF_ERR_BUILDER_5, -7, "PRNIF_ERR_BUILDER_5"},
        {PRNIF_ERR_BUFFER_TOO_SMALL, -22, "PRNIF_ERR_BUFFER_TOO_SMALL"},
        {PRNIF_ERR_BUILDER_7, -24, "PRNIF_ERR_BUILDER_7"},
        {PRNIF_ERR_NO_MEMORY, -45, "PRNIF_ERR_NO_MEMORY"},
        {PRNIF_ERR_UNEXPECTED_REPLY, -50, "PRNIF_ERR_UNEXPECTED_REPLY"},
        {PRNIF_ERR_CONNECTION, -60, "PRNIF_ERR_CONNECTION"},
        {PRNIF_ERR_NO_REPLY, -64, "PRNIF_ERR_NO_REPLY"},
        {PRNIF_ERR_BUSY, -71, "PRNIF_ERR_BUSY"},
        {PRNIF_ERR_BAD_BUFFER, -5000, "PRNIF_ERR_BAD_BUFFER"},
        {PRNIF_ERR_OUTPUT_TOO_SMALL, -5001, "PRNIF_ERR_OUTPUT_TOO_SMALL"},
        {PRNIF_ERR_MALFORMED_REPLY, -9991, "PRNIF_ERR_MALFORMED_REPLY"},
        {PRNIF_ERR_TOO_MANY_ITEMS, -9992, "PRNIF_ERR_TOO_MANY_ITEMS"},
        {PRNIF_ERR_NOT_SUPPORTED, -9995, "PRNIF_ERR_NOT_SUPPORTED"},
        {PRNIF_ERR_BAD_REQUEST, -9997, "PRNIF_ERR_BAD_REQUEST"},
        {PRNIF_ERR_MISSING_INPUT, -9998, "PRNIF_ERR_MISSING_INPUT"},
        {PRNIF_ERR_UNKNOWN, -9999, "PRNIF_ERR_UNKNOWN"},
    };
    std::set<std::string> messages;
    for (const Code& code : codes) {
        SCOPED_TRACE(code.name);
        EXPECT_EQ(code.value, code.documented);
        // An ASSERT leaves the whole test, so a code without a name also keeps the later rows and
        // the count from being checked.
        ASSERT_NE(PrnifResultName(code.value), nullptr);
        EXPECT_STREQ(PrnifResultName(code.value), code.name);
        const std::string message = PrnifResultMessage(code.value);
        EXPECT_NE(message, "unknown result code");
        // insert() reports false when the text is already in the set, so a shared message fails at
        // the later of its two rows.
        EXPECT_TRUE(messages.insert(message).second) << "message shared: " << message;
    }
    int listed = 0;
// Each list entry expands to one increment and its three arguments are dropped; the 17 rows above
// need exactly 17 entries.
#define PRNIF_COUNT_CODE(name, value, message) ++listed;
    PRNIF_RESULT_LIST(PRNIF_COUNT_CODE)
#undef PRNIF_COUNT_CODE
    EXPECT_EQ(listed, static_cast<int>(std::size(codes)));
}

TEST(ResultMessages, ValuesThatAreNoResultCodeSaySo) {
    // Mostly near misses: 0 and 2 surround PRNIF_OK, -8 follows -7, and -9990 and -10000 lie just
    // outside -9991 and -9999.
    for (const int32_t value : {0, 2, -1, -8, -9990, -10000, INT32_MIN}) {
        EXPECT_STREQ(PrnifResultMessage(value), "unknown result code") << value;
        EXPECT_EQ(PrnifResultName(value), nullptr) << value;
    }
}

} // namespace
