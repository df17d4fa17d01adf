// The tracing decorator: one line per call with status and bytes, and the
// Bluetooth security items masked in both directions unless revealed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "transports/tracing_transport.h"

using namespace prnif;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Bytes = std::vector<uint8_t>;

namespace {

// Accepts every write and answers reads from a queue.
class QueueTransport : public CHostTransport {
public:
    // Hands out one queued reply per call. What exceeds `capacity` is lost, since the whole entry
    // is popped. With an empty queue `*count` is left untouched, so callers must set it to 0
    // first.
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t) override {
        if (replies.empty()) {
            return PRNIF_TS_NO_DATA;
        }
        // A copy, because pop_front destroys the element that front() refers to.
        const Bytes reply = replies.front();
        replies.pop_front();
        const uint32_t size = std::min<uint32_t>(capacity, static_cast<uint32_t>(reply.size()));
        std::copy(reply.begin(), reply.begin() + size, buffer);
        *count = size;
        return 0;
    }
    uint32_t Write(const uint8_t*, uint32_t size, uint32_t* count, int32_t) override {
        *count = size;
        return 0;
    }
    uint32_t GetStatus() override { return 0; }
    uint32_t Purge() override { return 0; }
    std::deque<Bytes> replies;
};

// Puts the tracer over a QueueTransport and collects its lines. The callback captures `this`, so
// an object must stay where it was built. `tracer` is declared last, so that `inner` and `lines`
// exist before it and are destroyed after it.
struct Traced {
    explicit Traced(bool reveal)
        : tracer(
              &inner, "test", [this](const std::string& line) { lines.push_back(line); }, reveal) {}
    std::string Write(const Bytes& bytes) {
        uint32_t count = 0;
        tracer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &count, -1);
        // The newest line, which is an earlier call's when this call logged none. At least one
        // line must exist by now.
        return lines.back();
    }
    std::string Read(const Bytes& reply) {
        // The queue is empty between calls, so the read below gets exactly this reply. An empty
        // `reply` still queues an entry and reads as status 0 with no bytes, unlike an empty
        // queue, which gives PRNIF_TS_NO_DATA.
        inner.replies.push_back(reply);
        uint8_t chunk[128];
        uint32_t count = 0;
        tracer.Read(chunk, sizeof chunk, &count, -1);
        return lines.back();
    }
    QueueTransport inner;
    std::vector<std::string> lines;
    CTracingTransport tracer;
};

} // namespace

TEST(TracingTransport, EveryCallIsOneTimeStampedLineWithStatusAndBytes) {
    Traced traced(false);
    // MatchesRegex must match the whole line, so this check also fixes the form of the time stamp;
    // the others compare only the end.
    EXPECT_THAT(traced.Write({0x1D, 0x28, 0x45, 0x02, 0x00, 0x10, 0x01}),
                MatchesRegex(" *[0-9]+\\.[0-9]{6} W 0x00000000 7: 1D 28 45 02 00 10 01"));
    EXPECT_THAT(traced.Read({0x37, 0x52, 0x31, 0x1F, 0x33, 0x00}), EndsWith("R 0x00000000 6: 37 52 31 1F 33 00"));
    uint8_t chunk[128];
    uint32_t count = 0;
    // Nothing is queued now, so the line shows the no-data status and the 0 that `count` started
    // with.
    traced.tracer.Read(chunk, sizeof chunk, &count, -1);
    EXPECT_THAT(traced.lines.back(), EndsWith("R 0x80000003 0:"));
    traced.tracer.GetStatus();
    EXPECT_THAT(traced.lines.back(), EndsWith("S 0x00000000"));
    traced.tracer.Purge();
    EXPECT_THAT(traced.lines.back(), EndsWith("P 0x00000000"));
}

TEST(TracingTransport, SecurityItemValuesAreMaskedAndEverythingElseShown) {
    struct Case {
        const char* name;
        bool write;
        Bytes bytes;
        const char* shown;
    };
    // The two bytes after 1D 28 45 are the length, low byte first: 03 00 covers 0D 52 07. In a
    // security item write they collapse into one "**", because length minus two is the size of the
    // value. A query carries no value and is shown whole.
    const Case cases[] = {
        {"security item write", true, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x52, 0x07}, "1D 28 45 ** 0D 52 **"},
        {"raw write of item Q",
         true,
         {0x1D, 0x28, 0x45, 0x06, 0x00, 0x0D, 0x51, 0x31, 0x32, 0x33, 0x34},
         "1D 28 45 ** 0D 51 **"},
        {"query of a security item", true, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x51}, "1D 28 45 02 00 0E 51"},
        {"Bluetooth name write",
         true,
         {0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x31, 0x61, 0x62},
         "1D 28 45 04 00 0D 31 61 62"},
        {"security item reply", false, {0x37, 0x4A, 0x51, 0x31, 0x32, 0x33, 0x00}, "37 4A 51 ** 00"},
        {"security item reply after stale bytes",
         false,
         {0x37, 0x20, 0x00, 0x37, 0x4A, 0x58, 0x01, 0x00},
         "37 20 00 37 4A 58 ** 00"},
        {"Bluetooth item reply", false, {0x37, 0x4A, 0x42, 0x61, 0x00}, "37 4A 42 61 00"},
        {"item A part", false, {0x37, 0x7A, 0x40, 0x41, 0x61, 0x00}, "37 7A 40 41 61 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracer for each case, since masking state carries over from call to call.
        Traced masked(false);
        const std::string line = c.write ? masked.Write(c.bytes) : masked.Read(c.bytes);
        EXPECT_THAT(line, EndsWith(c.shown));
        // With a secret in it, the line's byte count is hidden too: it would give the secret's length.
        if (std::string(c.shown).find("**") != std::string::npos) {
            EXPECT_THAT(line, HasSubstr(" **: "));
        } else {
            EXPECT_THAT(line, HasSubstr(" " + std::to_string(c.bytes.size()) + ": "));
        }
        Traced revealed(true);
        EXPECT_THAT(c.write ? revealed.Write(c.bytes) : revealed.Read(c.bytes), Not(HasSubstr("**")));
    }
}

// One tracer serves all these calls, so their order matters. The secret opened by 37 4A 51 runs
// through the second read and ends at the NUL in the third, after which 37 is shown again.
TEST(TracingTransport, MaskingFollowsTheStreamAcrossCalls) {
    Traced traced(false);
    EXPECT_THAT(traced.Read({0x37, 0x4A}), EndsWith("37 4A"));
    EXPECT_THAT(traced.Read({0x51, 0x70, 0x69}), EndsWith("51 **"));
    EXPECT_THAT(traced.Read({0x6E, 0x00, 0x37}), EndsWith("** 00 37"));
    // The item is not in the call that carries the length bytes: they are hidden.
    EXPECT_THAT(traced.Write({0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D}), EndsWith(" **: 1D 28 45 ** 0D"));
    EXPECT_THAT(traced.Write({0x53, 0x02}), EndsWith(" **: 53 **"));
    // A payload that happens to hold the bytes of a command start is not taken for one.
    EXPECT_THAT(traced.Write({0x1D, 0x28, 0x45, 0x06, 0x00, 0x0D, 0x31, 0x1D, 0x28, 0x45, 0x03}),
                EndsWith(" 11: 1D 28 45 06 00 0D 31 1D 28 45 03"));
    // The length 06 00 was used up by 0D 31 1D 28 45 03, so these bytes belong to no command. Had
    // the inner 1D 28 45 been taken for a start, 52 would count as a security item and 01 would be
    // masked.
    EXPECT_THAT(traced.Write({0x00, 0x0D, 0x52, 0x01}), EndsWith(" 4: 00 0D 52 01"));
}

// A command or reply split over several calls, as a slow line or a partial
// write delivers it: no line shows a secret's length, in its bytes, its count
// or its number of "**".
TEST(TracingTransport, SplitSecretsShowNoLength) {
    // `shown` may be shorter than `calls`, because a call that would only repeat a bare "**" line
    // adds none.
    struct Case {
        const char* name;
        bool write;
        std::vector<Bytes> calls;
        std::vector<const char*> shown;
    };
    // In "one value byte per call" the length 5 covers 0D 51 41 42 43: the three value bytes share
    // one line, and 1D 28 starts a new command, giving three lines for five calls. In the
    // byte-per-read case the empty read gets its own line, yet 43 after it adds no second "**".
    const Case cases[] = {
        {"length bytes alone",
         true,
         {{0x1D, 0x28, 0x45, 0x0A}, {0x00, 0x0D, 0x51, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}},
         {" **: 1D 28 45 **", " **: ** 0D 51 **"}},
        // The number of lines of nothing but "**" would count the bytes: one stands for them all.
        {"one value byte per call",
         true,
         {{0x1D, 0x28, 0x45, 0x05, 0x00, 0x0D, 0x51}, {0x41}, {0x42}, {0x43}, {0x1D, 0x28}},
         {" **: 1D 28 45 ** 0D 51", " **: **", " 2: 1D 28"}},
        {"a query split before its item",
         true,
         {{0x1D, 0x28, 0x45, 0x02, 0x00}, {0x0E, 0x51}},
         {" **: 1D 28 45 **", " 2: 0E 51"}},
        {"a command whose length ends before its item",
         true,
         {{0x1D, 0x28, 0x45, 0x01, 0x00, 0x0D}},
         {" 6: 1D 28 45 01 00 0D"}},
        {"an empty secret text", false, {{0x37, 0x4A, 0x51, 0x00}}, {" **: 37 4A 51 00"}},
        {"a secret text's end alone",
         false,
         {{0x37, 0x4A, 0x51, 0x41}, {0x42, 0x00}},
         {" **: 37 4A 51 **", " **: ** 00"}},
        {"a secret text a byte per read",
         false,
         {{0x37, 0x4A, 0x51}, {0x41}, {0x42}, {}, {0x43}, {0x00}},
         {" **: 37 4A 51", " **: **", "R 0x00000000 **:", " **: 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Traced traced(false);
        for (const Bytes& call : c.calls) {
            // The returned line is ignored, as it may belong to an earlier call; the collected
            // lines are compared below.
            c.write ? traced.Write(call) : traced.Read(call);
        }
        // Must be an ASSERT: the loop below indexes `lines` by the size of `shown` and would run
        // past the end if lines were missing.
        ASSERT_EQ(traced.lines.size(), c.shown.size()) << ::testing::PrintToString(traced.lines);
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_THAT(traced.lines[i], EndsWith(c.shown[i])) << "line " << i;
        }
    }
}
