// Assembly of user-setting commands of any function into a growable list.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "commands/kv_communication_if_setting.h"
#include "commands/user_setting_command.h"

// Checks the function that writes a whole user-setting command into a caller's list: a three-byte
// prefix, a two-byte length with the low byte first, function, item, then payload. Expected bytes
// are spelled out by hand, compared with the table builder's answer for the same request, and
// followed past the point where the length field wraps.
TEST(AssembleUserSettingCommand, HeaderFunctionItemAndPayload) {
    const struct {
        uint8_t fn;
        uint8_t a;
        ByteList payload;
        ByteList expected;
    } cases[] = {
        {0x0E, 0x41, {}, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x41}},
        {0x0D, 0x52, {0x01}, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0D, 0x52, 0x01}},
        {0xFF, 0x00, {0x00, 0x1D, 0xFF}, {0x1D, 0x28, 0x45, 0x05, 0x00, 0xFF, 0x00, 0x00, 0x1D, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.size());
        ByteList out;
        AssembleUserSettingCommand(c.fn, c.a, c.payload, out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(AssembleUserSettingCommand, SameBytesAsTheTableRequest) {
    uint8_t table[7] = {};
    // Goes in as the capacity, exactly the 7 bytes this request needs, and comes back as the
    // number written, which bounds the comparison below.
    uint32_t count = sizeof(table);
    CKVCommunicationIFSetting builder;
    ASSERT_EQ(builder.BuildCommand(353, table, &count), kBuilderOk);
    ByteList out;
    AssembleUserSettingCommand(0x0E, 'A', {}, out);
    EXPECT_EQ(out, ByteList(table, table + count));
}

TEST(AssembleUserSettingCommand, LengthFieldAcrossItsRange) {
    // pL/pH describe payload + 2 and keep only its low 16 bits.
    const struct {
        // For example, 300 payload bytes give 302 = 0x012E, so pL is 0x2E and pH is 0x01.
        size_t payloadSize;
        uint8_t pL;
        uint8_t pH;
    } cases[] = {{252, 0xFE, 0x00},   {253, 0xFF, 0x00},   {254, 0x00, 0x01},  {300, 0x2E, 0x01},
                 {65533, 0xFF, 0xFF}, {65534, 0x00, 0x00}, {65535, 0x01, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payloadSize);
        ByteList payload(c.payloadSize);
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<uint8_t>(i * 7);
        }
        ByteList out;
        AssembleUserSettingCommand(0x0D, 0x42, payload, out);
        // The size follows the real payload: at 65534 bytes the length field reads 0, yet the list
        // still holds them all.
        ASSERT_EQ(out.size(), 7 + c.payloadSize);
        EXPECT_EQ(out[3], c.pL);
        EXPECT_EQ(out[4], c.pH);
        EXPECT_EQ(ByteList(out.begin() + 7, out.end()), payload);
    }
}

TEST(AssembleUserSettingCommand, EarlierContentsAreDiscarded) {
    ByteList out(50, 0xAB);
    AssembleUserSettingCommand(0x0E, 0x30, {}, out);
    EXPECT_EQ(out, (ByteList{0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x30}));
    AssembleUserSettingCommand(0x0D, 0x30, {0x09, 0x08}, out);
    EXPECT_EQ(out, (ByteList{0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x30, 0x09, 0x08}));
}
