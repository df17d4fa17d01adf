// The multi-part transfer of Bluetooth item 'A': the exact bytes exchanged, the
// text gathered part by part, and every way the transfer ends.
#include <gtest/gtest.h>

#include <string>

#include "engine/comu_if_set_engine.h"
#include "settings/read_bluetooth_item_a.h"
#include "settings/read_printer.h"

namespace {
using Call = FakeTransport::Call;
using WriteStep = FakeTransport::WriteStep;

// Plays whole transfers against a scripted printer. The query brings the first part, and a part
// that announces more is answered with an acknowledgement that brings the next. The transfer
// closes with a cancel, after errors in the parts as well, unless the query or an acknowledgement
// could not be written. Parts are appended to an 80-byte field that keeps its NUL, so 79
// characters are the limit, and a failed transfer leaves the parts accepted so far in place.
struct Transfer {
    const char* name;
    std::vector<Bytes> parts;     // answered in turn to the query and to each 0x06
    std::deque<WriteStep> writes; // scripted answers to the library's writes
    std::vector<Bytes> sent;      // everything the library writes, in order
    int32_t result;
    std::string text; // what the field holds afterwards, NUL-terminated
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST(ReadBluetoothItemA, TransfersEndAsDescribed) {
    const Bytes q = query::BluetoothItem('A');
    const Bytes ack = query::kAck;
    const Bytes can = query::kCancel;
    const WriteStep ok{};
    // Makes the write it is scripted for fail with -60. Put first it hits the query; behind ok it
    // hits the second write, which is an acknowledgement or the cancel.
    const WriteStep broken{0x80000001u, 0u};
    std::vector<Bytes> tenParts;
    // Eleven parts are on offer but only ten are to be taken. Ten texts of 7 characters make 70,
    // and the eleventh with 8 would still fit, so its absence from the field shows a limit on
    // parts and not on room.
    for (int i = 0; i < 11; ++i) {
        tenParts.push_back(PartAnswer(true, 'A', "part" + std::to_string(i) + "--"));
    }
    std::vector<Bytes> tenSent{q};
    // The tenth part is acknowledged too, but the transfer then gives up and sends the cancel.
    tenSent.insert(tenSent.end(), 10, ack);
    tenSent.push_back(can);
    std::string tenText;
    for (int i = 0; i < 10; ++i) {
        tenText += "part" + std::to_string(i) + "--";
    }

    // A part that does not fit is dropped whole: 40 and 40 characters would leave no room for the
    // NUL, so the first 40 stay and the result is -50. A part about another item gives -50 as
    // well, a malformed one -9991.
    const Transfer cases[] = {
        {"one part", {PartAnswer(false, 'A', "abc")}, {}, {q, can}, 1, "abc"},
        {"three parts",
         {PartAnswer(true, 'A', "ab"), PartAnswer(true, 'A', "cd"), PartAnswer(false, 'A', "ef")},
         {},
         {q, ack, ack, can},
         1,
         "abcdef"},
        {"79 characters in two parts",
         {PartAnswer(true, 'A', Repeat('x', 40)), PartAnswer(false, 'A', Repeat('y', 39))},
         {},
         {q, ack, can},
         1,
         Repeat('x', 40) + Repeat('y', 39)},
        {"80 characters in two parts",
         {PartAnswer(true, 'A', Repeat('x', 40)), PartAnswer(false, 'A', Repeat('y', 40))},
         {},
         {q, ack, can},
         -50,
         Repeat('x', 40)},
        {"80 characters in one part", {PartAnswer(false, 'A', Repeat('x', 80))}, {}, {q, can}, -50, ""},
        {"ten parts that all announce more", tenParts, {}, tenSent, -64, tenText},
        {"later part about another item",
         {PartAnswer(true, 'A', "ab"), PartAnswer(false, 'B', "cd")},
         {},
         {q, ack, can},
         -50,
         "ab"},
        {"malformed later part",
         {PartAnswer(true, 'A', "ab"), {0x37, 0x7A, 0x42, 'A', 'c', 0x00}},
         {},
         {q, ack, can},
         -9991,
         "ab"},
        {"empty part", {PartAnswer(false, 'A', "")}, {}, {q, can}, -9991, ""},
        {"answer under the text header", {TextAnswer('A', "abc")}, {}, {q, can}, -9991, ""},
        {"no second part", {PartAnswer(true, 'A', "ab")}, {}, {q, ack, can}, -64, "ab"},
        // A connection that cannot take the acknowledgement cannot take the cancel either.
        {"acknowledgement fails", {PartAnswer(true, 'A', "ab")}, {ok, broken}, {q, ack}, -60, "ab"},
        {"cancel fails after the last part", {PartAnswer(false, 'A', "ab")}, {ok, broken}, {q, can}, -60, "ab"},
        {"query cannot be sent", {PartAnswer(false, 'A', "ab")}, {broken}, {q}, -60, ""},
    };
    for (const Transfer& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport fake;
        PauseCounter pauses;
        CComuIFSetEngine engine(&fake, pauses.Seam());
        ReadPrinter printer(fake);
        for (size_t i = 0; i < c.parts.size(); ++i) {
            // The later parts all wait under the same acknowledgement, so the order in which they
            // are added is the order in which they are sent.
            printer.Answer(i == 0 ? q : ack, c.parts[i]);
        }
        fake.writes = c.writes;
        char field[80];
        std::memset(field, 0xA5, sizeof field);

        EXPECT_EQ(ReadBluetoothItemA(engine, field), c.result);
        EXPECT_EQ(fake.WriteCalls(), c.sent);
        // Holds for the query that cannot be sent too: the purge comes before the first write.
        EXPECT_EQ(fake.events.front().call, Call::Purge);
        Bytes expected(80, 0xA5);
        // With no accepted part the field is not touched at all, not even by a NUL. Otherwise only
        // the text and its NUL change: "abc" replaces 4 bytes and the other 76 keep 0xA5. The text
        // of a case must stay below 80 characters, or the NUL would be stored past the end.
        if (!c.text.empty()) {
            std::copy(c.text.begin(), c.text.end(), expected.begin());
            expected[c.text.size()] = 0x00;
        }
        EXPECT_EQ(Bytes(field, field + 80), expected);
    }
}

TEST(ReadBluetoothItemA, MissingDestinationOrTransportSendsNothing) {
    FakeTransport fake;
    PauseCounter pauses;
    CComuIFSetEngine engine(&fake, pauses.Seam());
    EXPECT_EQ(ReadBluetoothItemA(engine, nullptr), -9998);
    // Not even the purge has happened, so the destination is checked before the connection is
    // used.
    EXPECT_TRUE(fake.events.empty());
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    char field[80] = {};
    EXPECT_EQ(ReadBluetoothItemA(detached, field), -9998);
}
} // namespace
