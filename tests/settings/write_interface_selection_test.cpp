// Writing the interface selection, the USB class and the baud rate: the byte
// stream each write puts on the wire, the progress the host sees, and the
// failures that must happen before any traffic.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "settings/setting_commands.h"
#include "settings/write_interface_selection.h"
#include "support/fake_transport.h"
#include "support/setting_mode_bytes.h"

namespace {
using Call = FakeTransport::Call;

// The value goes out low byte first: 258 is 0x0102, sent as 02 01. The length of 4 covers 0x05,
// setting number 0x0A and the two value bytes.
const Bytes kSelection258 = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x0A, 0x02, 0x01};
// The class is sent as its value plus 0x30, so class 1 becomes 0x31.
const Bytes kUsbClass1 = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0F, 0x01, 0x31};
// The baud rate is sent as decimal digits, so the length varies with the rate: 2 bytes in front
// plus 3 digits give 5.
const Bytes kBaud600 = {0x1D, 0x28, 0x45, 0x05, 0x00, 0x0B, 0x01, 0x36, 0x30, 0x30};

// Each test calls a write function on an engine whose fake printer acknowledges the enter command,
// then compares the commands sent and the progress points. The transport must be declared before
// the engine, which keeps a pointer to it. The constant selection gives the tests an address to
// pass as the optional selection pointer; a null pointer leaves that command out.
class WriteSingleSettingTest : public ::testing::Test {
protected:
    WriteSingleSettingTest() {
        engine.RegisterCallback(&ProgressRecorder::Callback, &progress);
        AnswerEnter(fake);
    }

    FakeTransport fake;
    PauseCounter pauses;
    ProgressRecorder progress;
    CComuIFSetEngine engine{&fake, pauses.Seam()};
    const uint16_t selection = 258;
};

TEST_F(WriteSingleSettingTest, EachWriteSendsItsByteStreamWithItsProgress) {
    // After the 10 for the opening, a single setting command advances in steps of 30, while a
    // selection sent in front splits the rest into steps of about 22, with 54 reported twice where
    // the two commands meet. Class 0xD0 shows the cut to one byte: 0xD0 + 0x30 = 0x100, of which
    // 0x00 is sent. The largest rate has ten digits, so its length is 2 + 10 = 0x0C.
    const struct {
        const char* name;
        std::function<int32_t(CComuIFSetEngine&)> write;
        std::vector<Bytes> written;
        std::vector<int32_t> points;
    } cases[] = {
        {"interface selection",
         [](CComuIFSetEngine& e) { return WriteInterfaceSelection(e, 258); },
         {kOpeningCommand, kEnterCommand, kSelection258, kLeaveCommand},
         {0, 10, 30, 80, 100, 100}},
        {"USB class alone: no enter, no leave",
         [](CComuIFSetEngine& e) { return WriteUsbClass(e, 1, nullptr); },
         {kOpeningCommand, kUsbClass1},
         {0, 10, 40, 70, 100, 100}},
        {"USB class after the selection",
         [this](CComuIFSetEngine& e) { return WriteUsbClass(e, 1, &selection); },
         {kOpeningCommand, kSelection258, kUsbClass1},
         {0, 10, 32, 54, 54, 76, 100, 100}},
        {"USB class kept to 8 bits",
         [](CComuIFSetEngine& e) { return WriteUsbClass(e, 0xD0, nullptr); },
         {kOpeningCommand, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0F, 0x01, 0x00}},
         {0, 10, 40, 70, 100, 100}},
        {"baud rate inside enter and leave",
         [](CComuIFSetEngine& e) { return WriteBaudRate(e, 600, nullptr); },
         {kOpeningCommand, kEnterCommand, kBaud600, kLeaveCommand},
         {0, 10, 40, 70, 100, 100}},
        {"baud rate after the selection",
         [this](CComuIFSetEngine& e) { return WriteBaudRate(e, 600, &selection); },
         {kOpeningCommand, kEnterCommand, kSelection258, kBaud600, kLeaveCommand},
         {0, 10, 32, 54, 54, 76, 100, 100}},
        {"largest baud rate",
         [](CComuIFSetEngine& e) { return WriteBaudRate(e, INT32_MAX, nullptr); },
         {kOpeningCommand,
          kEnterCommand,
          {0x1D, 0x28, 0x45, 0x0C, 0x00, 0x0B, 0x01, '2', '1', '4', '7', '4', '8', '3', '6', '4', '7'},
          kLeaveCommand},
         {0, 10, 40, 70, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.events.clear();
        progress.points.clear();
        EXPECT_EQ(c.write(engine), 1);
        EXPECT_EQ(fake.WriteCalls(), c.written);
        // The purge has to come before the opening command, so it must be the first call of the
        // whole write.
        EXPECT_EQ(fake.Calls().front(), Call::Purge);
        EXPECT_EQ(progress.points, c.points);
    }
}

TEST_F(WriteSingleSettingTest, RateOfZeroOrBelowFailsBeforeAnyTraffic) {
    for (int32_t rate : {0, -1, INT_MIN}) {
        // The cast gives both list elements the same type; a bare nullptr next to an address would
        // not compile. Both forms are tried because the rate must be refused with or without a
        // selection in front.
        for (const uint16_t* pointer : {static_cast<const uint16_t*>(nullptr), &selection}) {
            progress.points.clear();
            EXPECT_EQ(WriteBaudRate(engine, rate, pointer), -9997);
            EXPECT_TRUE(fake.events.empty());
            // The starting 0 is reported before the rate is checked, so the host sees it even
            // though nothing is sent.
            EXPECT_EQ(progress.points, (std::vector<int32_t>{0}));
        }
    }
}

TEST_F(WriteSingleSettingTest, EngineWithoutTransportReportsNothing) {
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    detached.RegisterCallback(&ProgressRecorder::Callback, &progress);
    EXPECT_EQ(WriteInterfaceSelection(detached, 1), -9998);
    EXPECT_EQ(WriteUsbClass(detached, 1, &selection), -9998);
    EXPECT_EQ(WriteBaudRate(detached, 9600, &selection), -9998);
    // A missing transport is noticed before the first report, unlike a bad baud rate, which still
    // gives the starting 0.
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(WriteSingleSettingTest, TransactionFailureIsReturnedWithoutTheFinalHundred) {
    const Bytes refusal = {0x37, 0x21, 0x00};
    // A failing write is given by its position in the whole stream. Position 2 is the class
    // command for a USB class alone, as that write has no enter, while position 4 of a baud-rate
    // write is the leave command. The step that fails adds no progress point of its own, so a
    // leave that fails ends the list at 70.
    const struct {
        const char* name;
        std::function<int32_t(CComuIFSetEngine&)> write;
        bool acknowledge;
        size_t failingWrite; // 1-based; 0 = every write succeeds
        int32_t result;
        std::vector<Bytes> written;
        std::vector<int32_t> points;
    } cases[] = {
        // A single-command transaction still leaves after a refused enter.
        {"selection, enter refused",
         [](CComuIFSetEngine& e) { return WriteInterfaceSelection(e, 258); },
         false,
         0,
         -50,
         {kOpeningCommand, kEnterCommand, kLeaveCommand},
         {0, 10}},
        // The batch sends no setting command and no leave after a refused enter.
        {"baud rate, enter refused",
         [](CComuIFSetEngine& e) { return WriteBaudRate(e, 600, nullptr); },
         false,
         0,
         -50,
         {kOpeningCommand, kEnterCommand},
         {0, 10}},
        {"USB class send fails",
         [](CComuIFSetEngine& e) { return WriteUsbClass(e, 1, nullptr); },
         true,
         2,
         -60,
         {kOpeningCommand, kUsbClass1},
         {0, 10, 40}},
        {"baud rate, leave fails",
         [](CComuIFSetEngine& e) { return WriteBaudRate(e, 600, nullptr); },
         true,
         4,
         -60,
         {kOpeningCommand, kEnterCommand, kBaud600, kLeaveCommand},
         {0, 10, 40, 70}},
        {"opening fails",
         [](CComuIFSetEngine& e) { return WriteInterfaceSelection(e, 258); },
         true,
         1,
         -60,
         {kOpeningCommand},
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase(fake, progress, c.failingWrite);
        // A refusal in place of the acknowledgement makes the enter step fail with -50 although
        // its send succeeded.
        AnswerEnter(fake, c.acknowledge ? kEnterAck : refusal);
        EXPECT_EQ(c.write(engine), c.result);
        EXPECT_EQ(fake.WriteCalls(), c.written);
        EXPECT_EQ(progress.points, c.points);
    }
}

TEST(InterfaceSelectionCommandTest, CarriesSettingTenLowByteFirst) {
    const struct {
        // Both ends of the 16-bit range are accepted, so the builder refuses neither 0 nor 0xFFFF.
        uint16_t selection;
        Bytes bytes;
    } cases[] = {
        {0x0102, kSelection258},
        {0, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x0A, 0x00, 0x00}},
        {0xFFFF, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x0A, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        // The list starts with a stray byte, which shows that the builder replaces the old content
        // instead of adding to it.
        ByteList command = {0xEE};
        EXPECT_EQ(BuildInterfaceSelectionCommand(c.selection, command), 1);
        EXPECT_EQ(command, c.bytes);
    }
}

} // namespace
