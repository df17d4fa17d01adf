// Sweep ranges: CIDR blocks and first-last ranges with a port, and the
// malformed or oversized ones refused before anything is sent.
#include <gtest/gtest.h>

#include "find/address_range.h"
#include "loopback_only.h"

using namespace prnif::find;

namespace {

// Feeds address texts to ParseAddressRange and LooksLikeRange and checks what comes back. Accepted
// texts are compared by formatting both ends back to dotted form, refused ones by a fragment of
// the CRangeError message. The two functions have to agree: a mistyped range must still count as a
// range, so that it meets the parser's refusal. The last test covers the loopback guard through
// which the sweep tests build their ranges.
TEST(AddressRange, ParsesBlocksAndRanges) {
    struct Case {
        const char* text;
        const char* first;
        const char* last;
        uint16_t port;
    };
    const Case cases[] = {
        // A block leaves out its network and broadcast addresses...
        {"192.168.1.0/24", "192.168.1.1", "192.168.1.254", 9100},
        // ...also when written with host bits set.
        {"192.168.1.77/24:9101", "192.168.1.1", "192.168.1.254", 9101},
        {"10.0.0.0/30", "10.0.0.1", "10.0.0.2", 9100},
        // A /31 and a /32 have no such addresses to leave out.
        {"10.0.0.4/31", "10.0.0.4", "10.0.0.5", 9100},
        {"10.0.0.9/32:1", "10.0.0.9", "10.0.0.9", 1},
        {"10.1.0.0/16", "10.1.0.1", "10.1.255.254", 9100},
        {"192.168.1.10-192.168.1.40", "192.168.1.10", "192.168.1.40", 9100},
        {"192.168.1.10-40:65535", "192.168.1.10", "192.168.1.40", 65535},
        {"10.0.0.250-10.0.1.5", "10.0.0.250", "10.0.1.5", 9100},
        {"127.0.0.5-5", "127.0.0.5", "127.0.0.5", 9100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Force stays off: the largest row, the /16, holds 65534 addresses and fits the 65536
        // allowed without it.
        const AddressRange range = ParseAddressRange(c.text, false);
        EXPECT_EQ(FormatIPv4(range.first), c.first);
        EXPECT_EQ(FormatIPv4(range.last), c.last);
        EXPECT_EQ(range.port, c.port);
    }
}

TEST(AddressRange, RefusesMalformedAndOversizedRanges) {
    struct Case {
        const char* text;
        bool force;
        const char* message;
    };
    const Case cases[] = {
        {"10.0.0.0/33", false, "not an IPv4 block in CIDR notation"},
        {"10.0.0/24", false, "not an IPv4 block"},
        {"10.0.0.256/24", false, "not an IPv4 block"},
        {"10.0.0.01/24", false, "not an IPv4 block"},
        {"10.0.0.0/", false, "not an IPv4 block"},
        {"printer/24", false, "not an IPv4 block"},
        {"10.0.0.0/24:0", false, "port"},
        {"10.0.0.0/24:70000", false, "port"},
        {"10.0.0.0/24:", false, "port"},
        {"10.0.0.9-10.0.0.1", false, "ends before it starts"},
        {"10.0.0.9-300", false, "not an IPv4 range"},
        {"127.0.0.5-", false, "not an IPv4 range"},
        {"a,b", false, "is a list"},
        {"10.0.0.1,10.0.0.2:9100", false, "is a list"},
        {"[fe80::1]/64", false, "IPv6 ranges are not swept; name single hosts"},
        {"fe80::/64", false, "IPv6 ranges are not swept"},
        {"[::1]-[::5]:9100", false, "IPv6 ranges are not swept"},
        // 131070 addresses: over 65536 only with --force...
        {"10.0.0.0/15", false, "give --force"},
        {"10.0.0.0-10.1.0.0", false, "give --force"},
        // ...and nothing beyond a /8 even then.
        {"10.0.0.0/7", true, "at most 16777216"},
        {"0.0.0.0/0", true, "at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseAddressRange(c.text, c.force);
            // Reached only when the parser accepts the text. An exception of another type is not
            // caught here and fails the test at that row.
            ADD_FAILURE() << "accepted";
        } catch (const CRangeError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // A /15 spans 131072 addresses, less the network and broadcast ones. The dash range below
    // loses none and lands exactly on the limit of 65536, which is still allowed.
    EXPECT_EQ(ParseAddressRange("10.0.0.0/15", true).Count(), 131070u);
    EXPECT_EQ(ParseAddressRange("10.0.0.0-10.0.255.255", false).Count(), 65536u);
}

TEST(AddressRange, TellsRangesFromHostNames) {
    EXPECT_TRUE(LooksLikeRange("10.0.0.0/24"));
    EXPECT_TRUE(LooksLikeRange("10.0.0.0/99:9100")); // malformed, but meant as a block
    EXPECT_TRUE(LooksLikeRange("10.0.0.1-10.0.0.9"));
    EXPECT_TRUE(LooksLikeRange("10.0.0.1-9:9100"));
    // A hyphen alone does not make a range, since host names contain them too.
    EXPECT_FALSE(LooksLikeRange("front-desk-printer"));
    EXPECT_FALSE(LooksLikeRange("front-desk-printer:9100"));
    EXPECT_FALSE(LooksLikeRange("10.0.0.1"));
    // Typos of ranges are ranges (refused as such), never host names to look up.
    EXPECT_TRUE(LooksLikeRange("127.0.0.5-300"));
    EXPECT_TRUE(LooksLikeRange("127.0.0.5-"));
    EXPECT_TRUE(LooksLikeRange("a,b"));
    EXPECT_TRUE(LooksLikeRange("[fe80::1]/64"));
    EXPECT_TRUE(LooksLikeRange("fe80::/64"));
    // Colons and brackets do not make a range either; the same address with "/64" above is one.
    EXPECT_FALSE(LooksLikeRange("[fe80::1]:9100"));
    EXPECT_FALSE(LooksLikeRange("fe80::1"));
}

TEST(AddressRange, TestsRefuseEveryRangeBeyondLoopback) {
    EXPECT_NO_THROW(test::LoopbackRange("127.0.0.0/24"));
    EXPECT_NO_THROW(test::LoopbackRange("127.0.0.2-127.0.0.9:9100"));
    EXPECT_THROW(test::LoopbackRange("10.0.0.0/24"), std::logic_error);
    EXPECT_THROW(test::LoopbackRange("126.255.255.250-127.0.0.5"), std::logic_error);
    EXPECT_THROW(test::LoopbackRange("127.255.255.250-128.0.0.5"), std::logic_error);
}

} // namespace
