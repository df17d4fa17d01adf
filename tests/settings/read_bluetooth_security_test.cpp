// Reading the Bluetooth security items into their record: order, what each field
// receives, and the stop at the first failure.
#include <gtest/gtest.h>

#include <string>

#include "engine/comu_if_set_engine.h"
#include "settings/read_bluetooth_security.h"
#include "settings/read_printer.h"

namespace {
using Call = FakeTransport::Call;

// The scripted printer answers each query through the fake transport, the engine reads those
// answers, and the tests compare the whole 23-byte record. Its bytes start as 0xA5, so a field
// that was never written cannot be mistaken for one that received zero. The transport must stay
// declared before the engine and the printer: both are built on it, and the printer's destructor
// still writes to it.
class ReadSecurityTest : public ::testing::Test {
protected:
    ReadSecurityTest() { std::memset(&settings, 0xA5, sizeof settings); }

    // Answers every security query with its own item and the given texts.
    void AnswerAll(const std::string& qText, const std::string& rest) {
        // Q has its own text because its field holds sixteen bytes, while R to X keep one byte
        // each.
        printer.Answer(query::BluetoothItem('Q'), TextAnswer('Q', qText));
        for (uint8_t code = 'R'; code <= 'X'; ++code) {
            // Each text starts with its own code letter, so code 'R' with rest "yz" answers "Ryz"
            // and a value stored in the wrong field shows up.
            printer.Answer(query::BluetoothItem(code),
                           TextAnswer(code, rest.empty() ? "" : std::string(1, code) + rest));
        }
    }

    FakeTransport fake;
    PauseCounter pauses;
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    ReadPrinter printer{fake};
    BluetoothSecuritySettings settings;
};

TEST_F(ReadSecurityTest, ReadsQToXInOffsetOrder) {
    AnswerAll("secret", "yz");
    EXPECT_EQ(ReadBluetoothSecurity(engine, &settings), 1);
    Bytes expected = {'s', 'e', 'c', 'r', 'e', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'R', 'S', 'T', 'U', 'V', 'W', 'X'};
    EXPECT_EQ(RecordBytes(settings), expected);
    std::vector<Bytes> queries;
    for (uint8_t code = 'Q'; code <= 'X'; ++code) {
        queries.push_back(query::BluetoothItem(code));
    }
    EXPECT_EQ(fake.WriteCalls(), queries);
    EXPECT_EQ(fake.Count(Call::Purge), 8);
}

TEST_F(ReadSecurityTest, LongQTextFillsItsSixteenBytesAndEmptyTextsGiveZero) {
    // Nineteen characters are cut to the sixteen that fit, leaving no room for a NUL. That is why
    // the field is read back with an explicit length.
    AnswerAll("0123456789abcdefXYZ", "");
    EXPECT_EQ(ReadBluetoothSecurity(engine, &settings), 1);
    EXPECT_EQ(std::string(settings.btItemQ, 16), "0123456789abcdef");
    EXPECT_EQ(RecordBytes(settings), (Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                                            'c', 'd', 'e', 'f', 0,   0,   0,   0,   0,   0,   0}));
}

TEST_F(ReadSecurityTest, FirstFailureStopsTheReads) {
    const struct {
        const char* name;
        uint8_t failing; // the item whose answer is refused
        Bytes answer;
        int32_t result;
    } cases[] = {
        {"S answered as T", 'S', TextAnswer('T', "T"), -50},
        {"Q malformed", 'Q', {0x37, 0x4A, 'Q', 'a'}, -9991},
        {"X under another header", 'X', NumberAnswer(0x33, "1", "5"), -9991},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport fresh;
        CComuIFSetEngine local(&fresh, pauses.Seam());
        ReadPrinter answers(fresh);
        // Answers are scripted only up to the failing item, and the transport and printer are new
        // for each case, so no leftover reply can reach a later one.
        for (uint8_t code = 'Q'; code <= c.failing; ++code) {
            answers.Answer(query::BluetoothItem(code), code == c.failing ? c.answer : TextAnswer(code, "new"));
        }
        BluetoothSecuritySettings record;
        std::memset(&record, 0xA5, sizeof record);

        EXPECT_EQ(ReadBluetoothSecurity(local, &record), c.result);
        // Counts the bytes written before the failure: none if Q fails, otherwise Q's 16 plus one
        // for each item from R on. A failure at S gives 16 + 1 = 17, and one at X gives 16 + 6 =
        // 22.
        const size_t stored = c.failing == 'Q' ? 0 : 16 + static_cast<size_t>(c.failing - 'R');
        Bytes expected(23, 0xA5);
        if (stored > 0) {
            std::copy_n("new", 3, expected.begin());
            std::fill(expected.begin() + 3, expected.begin() + 16, 0x00);
            std::fill(expected.begin() + 16, expected.begin() + static_cast<long>(stored), 'n');
        }
        EXPECT_EQ(RecordBytes(record), expected);
        // The last write is the failing item's query, which proves that no later item was asked
        // for.
        EXPECT_EQ(fresh.WriteCalls().back(), query::BluetoothItem(c.failing));
    }
}

TEST_F(ReadSecurityTest, MissingRecordOrTransportSendsNothing) {
    EXPECT_EQ(ReadBluetoothSecurity(engine, nullptr), -9998);
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    EXPECT_EQ(ReadBluetoothSecurity(detached, &settings), -9998);
    EXPECT_TRUE(fake.events.empty());
}
} // namespace
