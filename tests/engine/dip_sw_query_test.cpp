// The printer-information query of the temporary CDipSWEngine and the
// interface-information read that runs it.
#include <gtest/gtest.h>

#include "engine/comu_if_set_engine.h"
#include "engine/dip_sw_engine.h"
#include "settings/read_interface_information.h"
#include "support/fake_transport.h"

namespace {
using Call = FakeTransport::Call;

// Scripts the printer's answers in a fake transport, then checks the decoded values, the result
// code and the transport calls. Some tests run the query on a CDipSWEngine directly, others
// through ReadInterfaceInformation, where the owner's own reply and callback must stay untouched.
// This is the well-formed answer: 0x5F, four payload bytes and a closing zero.
const Bytes kFramed = {0x5F, 0x01, 0x02, 0x03, 0x04, 0x00};

class DipSWQueryTest : public ::testing::Test {
protected:
    FakeTransport fake;
    PauseCounter pauses;
    // Declared last because it is built from the two members above, and members are initialised in
    // declaration order.
    CComuIFSetEngine owner{&fake, pauses.Seam()};
};

TEST_F(DipSWQueryTest, VariantPicksTheRequestAndTheAnswerFillsBothValues) {
    // INT32_MIN shows that any nonzero variant, not just 1, asks with 0x70.
    const struct {
        int32_t variant;
        Bytes request;
    } cases[] = {{0, {0x1D, 0x49, 0x6F}}, {1, {0x1D, 0x49, 0x70}}, {INT32_MIN, {0x1D, 0x49, 0x70}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        // The fake is shared by all rounds, so earlier calls would otherwise show up in the exact
        // lists below.
        fake.events.clear();
        fake.QueueReply(kFramed);
        CDipSWEngine engine(owner);
        uint16_t first = 0;
        uint16_t second = 0;
        EXPECT_EQ(engine.QueryInterfaceInformation(&first, &second, c.variant), 1);
        // The low byte comes first: 0x01, 0x02 gives 0x0201.
        EXPECT_EQ(first, 0x0201);
        EXPECT_EQ(second, 0x0403);
        EXPECT_EQ(fake.WriteCalls(), std::vector<Bytes>{c.request});
        // No purge: the query goes straight out.
        EXPECT_EQ(fake.Calls(), (std::vector<Call>{Call::GetStatus, Call::Write, Call::Read}));
    }
}

TEST_F(DipSWQueryTest, RefusedAnswerLeavesBothValues) {
    const struct {
        const char* name;
        Bytes reply;
        int32_t result;
    } cases[] = {
        {"three payload bytes", {0x5F, 0x01, 0x02, 0x03, 0x00}, -9991},
        {"zero byte inside the payload", {0x5F, 0x01, 0x00, 0x03, 0x04, 0x00}, -9991},
        {"no frame", {0x01, 0x02, 0x03, 0x04, 0x00}, -9991},
        {"frame without end", {0x5F, 0x01, 0x02, 0x03, 0x04}, -9991},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.QueueReply(c.reply);
        CDipSWEngine engine(owner);
        // Two different nonzero patterns, so a partial store or a swap would show.
        uint16_t first = 0xA5A5;
        uint16_t second = 0x5A5A;
        EXPECT_EQ(engine.QueryInterfaceInformation(&first, &second, 0), c.result);
        EXPECT_EQ(first, 0xA5A5);
        EXPECT_EQ(second, 0x5A5A);
    }
}

TEST_F(DipSWQueryTest, MissingDestinationSendsNothing) {
    CDipSWEngine engine(owner);
    uint16_t value = 0;
    // Each pointer is left out in turn, so a check of only one would fail here.
    EXPECT_EQ(engine.QueryInterfaceInformation(nullptr, &value, 0), -9998);
    EXPECT_EQ(engine.QueryInterfaceInformation(&value, nullptr, 0), -9998);
    EXPECT_EQ(ReadInterfaceInformation(owner, nullptr, &value, 0), -9998);
    EXPECT_TRUE(fake.events.empty());
}

TEST_F(DipSWQueryTest, TemporaryEngineKeepsTheOwnersReplyAndCallbackOutOfIt) {
    // The owner holds an earlier reply and a callback; the read must touch neither.
    fake.QueueReply({0x37, 0x52});
    ASSERT_EQ(owner.ReceiveReply(50), 1);
    // Both the address and the bytes are compared later, so neither a replaced buffer nor an
    // overwritten one passes.
    const uint8_t* earlier = owner.replyBuffer;
    ProgressRecorder progress;
    owner.RegisterCallback(&ProgressRecorder::Callback, &progress);

    fake.QueueReply(kFramed);
    uint16_t first = 0;
    uint16_t second = 0;
    EXPECT_EQ(ReadInterfaceInformation(owner, &first, &second, 0), 1);
    EXPECT_EQ(first, 0x0201);
    EXPECT_EQ(owner.replyBuffer, earlier);
    EXPECT_EQ(Bytes(owner.replyBuffer, owner.replyBuffer + owner.replyLength), (Bytes{0x37, 0x52}));
    EXPECT_TRUE(progress.points.empty());
}

TEST_F(DipSWQueryTest, TemporaryEngineUsesTheOwnersTransportAndPauses) {
    uint16_t first = 0;
    uint16_t second = 0;
    // No reply is queued. The first read is followed by 50 rounds of a 100 ms pause and another
    // read, which makes 51 reads before the query gives up.
    EXPECT_EQ(ReadInterfaceInformation(owner, &first, &second, 0), -64); // silent printer
    EXPECT_EQ(fake.Count(Call::Read), 51);
    EXPECT_EQ(pauses.Count(100), 50u);

    // Both destinations are valid here, so the refusal comes from the owner's null transport.
    CComuIFSetEngine detached(nullptr, pauses.Seam());
    EXPECT_EQ(ReadInterfaceInformation(detached, &first, &second, 0), -9998);
}
} // namespace
