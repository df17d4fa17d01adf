// The bounded probe over a scripted connection: a reply that arrives in
// pieces is collected without the library's pause between polls, and
// silence ends the probe at once.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "find/printer_probe.h"

using namespace prnif::find;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Takes every write; answers each read with the next scripted piece, then
// with "nothing arrived".
class CScriptedLine : public CHostTransport {
public:
    struct Piece {
        std::vector<uint8_t> bytes;
        uint32_t status;
    };
    explicit CScriptedLine(std::deque<Piece> script) : pieces(std::move(script)) {}
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t) override {
        ++reads;
        if (pieces.empty()) {
            *count = 0;
            return PRNIF_TS_NO_DATA;
        }
        const Piece piece = pieces.front();
        pieces.pop_front();
        *count = static_cast<uint32_t>(std::min<size_t>(capacity, piece.bytes.size()));
        std::copy(piece.bytes.begin(), piece.bytes.begin() + *count, buffer);
        return piece.status;
    }
    uint32_t Write(const uint8_t*, uint32_t size, uint32_t* count, int32_t) override {
        *count = size;
        return PRNIF_TS_OK;
    }
    uint32_t GetStatus() override { return PRNIF_TS_OK; }
    uint32_t Purge() override { return PRNIF_TS_OK; }
    int reads = 0;

private:
    std::deque<Piece> pieces;
};

TEST(ProbeLine, AReplyInPiecesIsCollectedWithoutTheLibrarysPause) {
    // The interface-selection answer "37 27 '1' '0' 1F '5' 00" in three pieces,
    // the first two marked "more is coming"; no name follows.
    CScriptedLine line(
        {{{0x37, 0x27}, PRNIF_TS_MORE_DATA}, {{0x31, 0x30, 0x1F}, PRNIF_TS_MORE_DATA}, {{0x35, 0x00}, PRNIF_TS_OK}});
    const auto start = Clock::now();
    const ProbeResult probe = ProbePrinter(line, ProbeLimits{});
    EXPECT_EQ(probe.outcome, ProbeOutcome::Confirmed);
    EXPECT_EQ(probe.answer.interfaceSelection, 5);
    EXPECT_FALSE(probe.answer.name.has_value()); // the name's read heard nothing
    EXPECT_EQ(probe.bytesHeard, 7u);
    // One pause of the library's polling would be 100 ms.
    EXPECT_LT(Clock::now() - start, 90ms);
}

TEST(ProbeLine, PiecesThatNeverEndAreParsedAsTheyAreAndRejected) {
    CScriptedLine line({{{0x00, 0xFE}, PRNIF_TS_MORE_DATA}, {{0x80}, PRNIF_TS_MORE_DATA}});
    const ProbeResult probe = ProbePrinter(line, ProbeLimits{});
    EXPECT_EQ(probe.outcome, ProbeOutcome::Garbled);
    EXPECT_EQ(probe.bytesHeard, 3u);
}

TEST(ProbeLine, SilenceEndsTheProbeAfterOneRead) {
    CScriptedLine line({});
    const auto start = Clock::now();
    const ProbeResult probe = ProbePrinter(line, ProbeLimits{});
    EXPECT_EQ(probe.outcome, ProbeOutcome::Silent);
    EXPECT_EQ(line.reads, 1);
    EXPECT_LT(Clock::now() - start, 90ms);
}

} // namespace

// A line with a late answer to an earlier query still waiting in its input:
// only a purge drops it; each write brings the answer to that write.
class CLineWithALateAnswer : public CHostTransport {
public:
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t) override {
        *count = static_cast<uint32_t>(std::min<size_t>(capacity, input.size()));
        std::copy(input.begin(), input.begin() + *count, buffer);
        input.erase(input.begin(), input.begin() + *count);
        return *count == 0 ? PRNIF_TS_NO_DATA : PRNIF_TS_OK;
    }
    uint32_t Write(const uint8_t*, uint32_t size, uint32_t* count, int32_t) override {
        *count = size;
        input.insert(input.end(), {0x37, 0x27, 0x31, 0x30, 0x1F, 0x35, 0x00}); // interface selection 5
        return PRNIF_TS_OK;
    }
    uint32_t GetStatus() override { return PRNIF_TS_OK; }
    uint32_t Purge() override {
        input.clear();
        return PRNIF_TS_OK;
    }
    std::deque<uint8_t> input = {0x37, 0x27, 0x31, 0x30, 0x1F, 0x37, 0x00}; // the late one: selection 7
};

TEST(ProbeLine, ALateAnswerToAnEarlierQueryIsDroppedBeforeTheQuery) {
    CLineWithALateAnswer line;
    ProbeLimits limits;
    limits.readName = false;
    limits.purgeFirst = true; // as speed detection asks at every rate
    const ProbeResult probe = ProbePrinter(line, limits);
    EXPECT_EQ(probe.outcome, ProbeOutcome::Confirmed);
    EXPECT_EQ(probe.answer.interfaceSelection, 5);
}
