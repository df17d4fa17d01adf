// The scheme table: every row reads its own example back, and the README and
// the parser's refusal name exactly the rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "transports/transport_schemes.h"

using namespace prnif;

namespace {

// Runs of blanks as one space, so that a wrapped line reads as one.
std::string Collapsed(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    std::string collapsed;
    while (words >> word) {
        collapsed += (collapsed.empty() ? "" : " ") + word;
    }
    return collapsed;
}

} // namespace

TEST(TransportSchemes, EveryRowReadsItsOwnExampleAndItsCanonicalFormBack) {
    for (const TransportScheme& row : TransportSchemes()) {
        SCOPED_TRACE(row.synopsis);
        EXPECT_EQ(SchemeOf(row.example), &row) << "the example is written in another row's form";
        if (row.parse == nullptr) {
            // The host's own word: the parser leaves it to the host.
            EXPECT_EQ(row.kind, SchemeKind::HostResolved);
            EXPECT_THROW(ParseTransportAddress(row.example), CAddressError);
            continue;
        }
        const TransportAddress parsed = ParseTransportAddress(row.example);
        EXPECT_EQ(parsed.index(), row.address);
        const std::string canonical = FormatTransportAddress(parsed);
        const TransportAddress again = ParseTransportAddress(canonical);
        EXPECT_EQ(again, parsed) << canonical;
        EXPECT_EQ(FormatTransportAddress(again), canonical);
    }
}

TEST(TransportSchemes, TheRefusalOfAnUnknownSchemeNamesEveryRowTheParserReads) {
    std::string message;
    try {
        ParseTransportAddress("usb:/dev/usb/lp0");
    } catch (const CAddressError& error) {
        message = error.what();
    }
    ASSERT_EQ(message.rfind("unknown connection \"usb:/dev/usb/lp0\": use ", 0), 0u) << message;
    for (const TransportScheme& row : TransportSchemes()) {
        SCOPED_TRACE(row.synopsis);
        EXPECT_EQ(message.find(row.synopsis) != std::string::npos, row.parse != nullptr) << message;
    }
}

TEST(TransportSchemes, TheReadmeListsTheAddressesAsTheRowsDo) {
    std::ifstream readme(PRNIF_README_PATH);
    ASSERT_TRUE(readme) << PRNIF_README_PATH;
    // "URI: ..." and its continuation lines, indented under it.
    std::string line;
    std::string listed;
    while (std::getline(readme, line)) {
        if (listed.empty() && line.rfind("URI: ", 0) == 0) {
            listed = line;
        } else if (!listed.empty() && line.rfind("     ", 0) == 0) {
            listed += " " + line;
        } else if (!listed.empty()) {
            break;
        }
    }
    EXPECT_EQ(Collapsed(listed), Collapsed("URI: " + SchemeSummary()));
}
