// Every parser against cut-off and random replies, each in a heap block of exactly
// its length, with outputs of exactly their size: the sanitizer build reports any
// read past the reply or write past an output.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "reply_test_support.h"

namespace {

// Runs eight reply parsers over inputs they must survive and compares only the status they return.
// AllParsers pairs a parser with fresh outputs and one valid reply; the first test feeds it the
// shorter prefixes of that reply and then the whole, the second feeds it the output of
// GarbageReplies. The last test has to vary the header and withhold the output, so it wraps the
// four header-framed parsers in a table of its own. The statuses expected are 0 for accepted, 1
// for a bad argument, 4 for a header that is not 2 bytes, 6 for a malformed reply and 9 for a
// refused item.
struct Parser {
    const char* name;
    std::function<int32_t(const uint8_t*, int32_t)> run;
    Bytes valid;         // a complete reply that the parser accepts; its last byte is its NUL
    // The parsers differ here: those that take a header and the item check call 0 bytes a bad
    // argument (1), the two framed ones a malformed reply (6).
    int32_t emptyStatus; // status for a range of 0 bytes
};

// Puts one zeroed object in a heap block of its own, so a write past it hits the sanitizer's guard
// area and not a neighbouring local.
template <typename Out> std::unique_ptr<Out> Exact() {
    return std::make_unique<Out>();
}

// The outputs are made inside the lambdas, so nothing carries over from one reply to the next.
std::vector<Parser> AllParsers() {
    return {
        {"ParseNumberReply",
         [](const uint8_t* bytes, int32_t length) {
             const ReplyHeader header = HeaderOf(kCustomValueReplyHeader);
             auto out = Exact<NumberReply>();
             return ParseNumberReply(bytes, length, &header, out.get());
         },
         {0x37, 0x27, 0x31, 0x30, 0x1F, 0x35, 0x00},
         1},
        {"ParseByteReply",
         [](const uint8_t* bytes, int32_t length) {
             // The valid reply ends in two 0x00 bytes and only the second is its NUL. Cut to 5
             // bytes it still ends in 0x00, yet the prefix test expects 6.
             const ReplyHeader header = HeaderOf(kSerialReplyHeader);
             auto out = Exact<NumberReply>();
             return ParseByteReply(bytes, length, &header, out.get());
         },
         {0x37, 0x33, 0x32, 0x1F, 0x00, 0x00},
         1},
        {"ParseTextReply",
         [](const uint8_t* bytes, int32_t length) {
             // The valid reply carries 80 text bytes, the most the field takes, so accepting it
             // fills the field to its last byte.
             const ReplyHeader header = HeaderOf(kBluetoothItemReplyHeader);
             auto out = Exact<TextReply>();
             return ParseTextReply(bytes, length, &header, out.get());
         },
         Join({{0x37, 0x4A, 0x42}, Text(std::string(80, 'b')), {0x00}}), 1},
        {"ParseTextPartReply",
         [](const uint8_t* bytes, int32_t length) {
             const ReplyHeader header = HeaderOf(kBluetoothPartReplyHeader);
             auto out = Exact<TextReply>();
             auto moreFollows = Exact<uint8_t>();
             return ParseTextPartReply(bytes, length, &header, out.get(), moreFollows.get());
         },
         {0x37, 0x7A, 0x41, 0x41, 0x61, 0x62, 0x00},
         1},
        {"CheckBluetoothItemReply B, 80 bytes",
         [](const uint8_t* bytes, int32_t length) {
             // The text is 79 'b' and a 0x1F, so the separator that becomes a comma for this
             // command sits in the last byte of the destination.
             auto destination = std::make_unique<uint8_t[]>(80);
             return CheckBluetoothItemReply(355, bytes, length, destination.get(), 80);
         },
         Join({{0x37, 0x4A, 0x42}, Text(std::string(79, 'b')), {0x1F, 0x00}}), 1},
        {"CheckBluetoothItemReply I, 1 byte",
         [](const uint8_t* bytes, int32_t length) {
             // The text "34" is longer than the destination: a copy that went by the text's length
             // and not by the given 1 would write past the block.
             auto destination = std::make_unique<uint8_t[]>(1);
             return CheckBluetoothItemReply(357, bytes, length, destination.get(), 1);
         },
         {0x37, 0x4A, 0x49, 0x33, 0x34, 0x00},
         1},
        {"ExtractFramedPayload",
         [](const uint8_t* bytes, int32_t length) {
             // The buffer is as long as the reply, the least a caller gives.
             auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
             FramedPayload payload{0, buffer.get()};
             return ExtractFramedPayload(bytes, length, &payload);
         },
         {0x5F, 0x61, 0x62, 0x63, 0x00},
         6},
        {"ParseFramedValuePair",
         [](const uint8_t* bytes, int32_t length) {
             // Two separate blocks, so a write past the first value cannot land unnoticed in the
             // second.
             auto first = Exact<uint16_t>();
             auto second = Exact<uint16_t>();
             return ParseFramedValuePair(bytes, length, first.get(), second.get());
         },
         {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00},
         6},
    };
}

TEST(ReplyBounds, EveryCutOffReplyIsRefusedAndTheWholeOneAccepted) {
    for (const Parser& parser : AllParsers()) {
        SCOPED_TRACE(parser.name);
        // For ParseNumberReply, with its 7-byte sample, this runs lengths 0 to 6: the first must
        // give 1, the others 6.
        for (size_t length = 0; length < parser.valid.size(); ++length) {
            SCOPED_TRACE(length);
            const ExactBytes reply(parser.valid, length);
            EXPECT_EQ(parser.run(reply.data(), reply.length()), length == 0 ? parser.emptyStatus : 6);
        }
        // Accepting the whole reply shows that the refusals above come from the cut and not from a
        // bad sample.
        const ExactBytes whole(parser.valid);
        EXPECT_EQ(parser.run(whole.data(), whole.length()), 0);
    }
}

// Replies built mostly from the bytes that steer the parsers, so that headers,
// separators, digits and NULs turn up in every arrangement.
std::vector<Bytes> GarbageReplies() {
    // Runs of a single value, well past the 80-byte text field; only the last of them contains a
    // NUL.
    std::vector<Bytes> replies = {
        Bytes(200, 0x37), Bytes(200, '9'), Bytes(200, 0x5F), Bytes(200, 0x1F), Bytes(200, 0x00),
    };
    Bytes headers;
    for (int i = 0; i < 60; ++i) {
        // Gives 300 bytes with both Bluetooth headers in turn and no NUL, so a header is found but
        // the end of the text is not.
        headers.insert(headers.end(), {0x37, 0x4A, 0x37, 0x7A, 0x41});
    }
    replies.push_back(headers);
    // sizeof(alphabet) serves below as the number of entries, 20, which holds only while an entry
    // is one byte wide.
    const uint8_t alphabet[] = {0x00, 0x1F, 0x37, 0x27, 0x33, 0x52, 0x4A, 0x7A, 0x40, 0x41,
                                0x42, 0x49, 0x5F, '0',  '1',  '5',  '9',  0xFF, 0x80, 0x2C};
    // The seed is fixed and the standard defines this generator's sequence, so a failing reply
    // comes back on the next run.
    std::mt19937 random(20261222);
    for (int n = 0; n < 3000; ++n) {
        // Lengths run from 0 to 119, which covers empty replies as well as ones longer than the
        // text field.
        Bytes reply(random() % 120);
        for (uint8_t& byte : reply) {
            byte = (random() % 4 == 0) ? static_cast<uint8_t>(random()) : alphabet[random() % sizeof(alphabet)];
        }
        replies.push_back(reply);
    }
    return replies;
}

// The right status for a random reply is not known here, so only membership in the set is checked.
// 4 is left out because the lambdas pass 2-byte headers.
TEST(ReplyBounds, GarbageGivesOnlyParserStatuses) {
    const std::vector<Parser> parsers = AllParsers();
    for (const Bytes& bytes : GarbageReplies()) {
        const ExactBytes reply(bytes);
        for (const Parser& parser : parsers) {
            const int32_t status = parser.run(reply.data(), reply.length());
            EXPECT_TRUE(status == 0 || status == 1 || status == 6 || status == 9)
                << parser.name << " gave " << status << " for a reply of " << bytes.size() << " bytes";
        }
    }
}

// The argument checks and the header checks that the four header-framed parsers share.
TEST(ReplyBounds, HeaderParsersShareTheirArgumentAndHeaderChecks) {
    using Run = std::function<int32_t(const uint8_t*, int32_t, const ReplyHeader*, bool withOutput)>;
    const struct {
        const char* name;
        Run run;
    } parsers[] = {
        {"ParseNumberReply",
         [](const uint8_t* b, int32_t n, const ReplyHeader* h, bool out) {
             NumberReply reply{};
             return ParseNumberReply(b, n, h, out ? &reply : nullptr);
         }},
        {"ParseByteReply",
         [](const uint8_t* b, int32_t n, const ReplyHeader* h, bool out) {
             NumberReply reply{};
             return ParseByteReply(b, n, h, out ? &reply : nullptr);
         }},
        {"ParseTextReply",
         [](const uint8_t* b, int32_t n, const ReplyHeader* h, bool out) {
             TextReply reply{};
             return ParseTextReply(b, n, h, out ? &reply : nullptr);
         }},
        {"ParseTextPartReply",
         [](const uint8_t* b, int32_t n, const ReplyHeader* h, bool out) {
             TextReply reply{};
             // Supplied even when the output is withheld, so that status 1 can only come from the
             // missing TextReply.
             uint8_t more = 0;
             return ParseTextPartReply(b, n, h, out ? &reply : nullptr, &more);
         }},
    };
    // One reply serves all four parsers, whatever form they expect, because the calls below are
    // all to be refused for their arguments or header.
    const uint8_t reply[] = {0x37, 0x27, 0x41, 0x41, 0x00};
    const ReplyHeader good = HeaderOf(kCustomValueReplyHeader);
    const ReplyHeader oneByte{1, kCustomValueReplyHeader};
    const ReplyHeader noBytes{2, nullptr};
    const uint8_t longBytes[6] = {0x37, 0x27, 0x41, 0x41, 0x00, 0x00};
    const ReplyHeader longer{6, longBytes};
    for (const auto& parser : parsers) {
        SCOPED_TRACE(parser.name);
        EXPECT_EQ(parser.run(nullptr, 5, &good, true), 1);
        EXPECT_EQ(parser.run(reply, 0, &good, true), 1);
        EXPECT_EQ(parser.run(reply, 5, nullptr, true), 1);
        EXPECT_EQ(parser.run(reply, 5, &noBytes, true), 1);
        EXPECT_EQ(parser.run(reply, 5, &good, false), 1);
        // A 1-byte header fits into the 5-byte reply, so it passes the length test and is caught
        // by the 2-byte test.
        EXPECT_EQ(parser.run(reply, 5, &oneByte, true), 4);
        EXPECT_EQ(parser.run(reply, 5, &longer, true), 6); // the length test comes before the 2-byte test
    }
}

} // namespace
