// The two status tables, as tables of cases.
#include <gtest/gtest.h>

#include "engine/result_codes.h"

// The last three rows are statuses outside the listed range: 1, the highest 32-bit value and the
// value just below 0x80000000. They fall to -9999.
TEST(MapTransportStatus, EveryListedStatusAndSomeOthers) {
    const struct {
        uint32_t status;
        int32_t result;
    } cases[] = {
        {0x00000000u, 1},     {0x80000000u, -9999}, {0x80000001u, -60},   {0x80000002u, -60},   {0x80000003u, -64},
        {0x80000004u, -45},   {0x80000005u, -50},   {0x80000006u, -50},   {0x80000007u, -50},   {0x80000008u, -50},
        {0x80000009u, -50},   {0x8000000Au, -50},   {0x8000000Bu, -71},   {0x8000000Cu, -5000}, {0x8000000Du, -9999},
        {0x8000000Eu, -9999}, {0x00000001u, -9999}, {0xFFFFFFFFu, -9999}, {0x7FFFFFFFu, -9999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapTransportStatus(c.status), c.result) << std::hex << c.status;
    }
}

TEST(MapBuilderStatus, EveryStatusAndOutOfRange) {
    // The status is the index into this list, so the order matters: status 2 must give -45 and
    // status 9 must give -50.
    const int32_t expected[] = {1, -9997, -45, -22, -9995, -7, -9991, -24, -9992, -50};
    for (int32_t status = 0; status < 10; ++status) {
        EXPECT_EQ(MapBuilderStatus(status), expected[status]) << status;
    }
    // 10 is the first value past the list; it and negative values give -9999.
    EXPECT_EQ(MapBuilderStatus(10), -9999);
    EXPECT_EQ(MapBuilderStatus(-1), -9999);
    EXPECT_EQ(MapBuilderStatus(INT32_MIN), -9999);
}
