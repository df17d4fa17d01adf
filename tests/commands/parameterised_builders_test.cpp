// The builders of the baud-rate, USB class and Bluetooth text commands, and of
// the customized-value write command.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/kv_communication_if_setting.h"
#include "commands/kv_custum_value.h"

namespace {
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xEE;

// The head is taken by value, so callers can pass a braced list of bytes and the text is appended
// to that copy.
Bytes Concat(Bytes head, const std::string& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Runs `build` on a pre-filled buffer of `capacity` + 8 bytes with the count
// set to `capacity`; returns the status, the count and the whole buffer.
struct Outcome {
    int32_t status;
    uint32_t count;
    Bytes buffer;
};

// The eight bytes beyond the capacity catch an overrun. They also keep the buffer non-empty at
// capacity 0, so the builder still gets a real pointer and a refusal there cannot be blamed on a
// null one.
template <typename Build> Outcome BuildInto(uint32_t capacity, Build build) {
    Outcome o{0, capacity, Bytes(capacity + 8, kFill)};
    o.status = build(o.buffer.data(), &o.count);
    return o;
}

void ExpectWritten(const Outcome& o, const Bytes& expected) {
    EXPECT_EQ(o.status, kBuilderOk);
    // A wrong count ends this helper, because the slice below would otherwise be taken with a
    // length that may exceed the buffer. The calling test goes on with its next check.
    ASSERT_EQ(o.count, expected.size());
    EXPECT_EQ(Bytes(o.buffer.begin(), o.buffer.begin() + o.count), expected);
    // Covers the unused part of the capacity as well as the eight bytes behind it.
    for (size_t i = o.count; i < o.buffer.size(); ++i) {
        EXPECT_EQ(o.buffer[i], kFill) << "byte " << i << " past the command was written";
    }
}

// The capacity must be the one given to BuildInto, since both the expected count and the size of
// the comparison buffer come from it.
void ExpectUntouched(const Outcome& o, int32_t status, uint32_t capacity) {
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.count, capacity);
    EXPECT_EQ(o.buffer, Bytes(capacity + 8, kFill));
}
} // namespace

TEST(BaudRateCommand, LengthIsTheBasePlusTheDigits) {
    const struct {
        int32_t rate;
        // Seven fixed bytes plus one per digit: 300 needs 7 + 3 = 10, and INT32_MAX with its ten
        // digits needs 17. A rate of zero or less has no command and gives 0.
        uint32_t length;
    } cases[] = {{0, 0},    {-1, 0},     {INT32_MIN, 0}, {1, 8},          {5, 8},           {9, 8},         {10, 9},
                 {300, 10}, {99999, 12}, {115200, 13},   {999999999, 16}, {1000000000, 17}, {INT32_MAX, 17}};
    for (const auto& c : cases) {
        EXPECT_EQ(CKVCommunicationIFSetting::GetBaudRateCommandLength(c.rate), c.length) << c.rate;
    }
}

TEST(BaudRateCommand, RateGoesAsAsciiDigits) {
    const struct {
        int32_t rate;
        std::string digits;
    } cases[] = {{300, "300"}, {1, "1"}, {10, "10"}, {9600, "9600"}, {115200, "115200"}, {INT32_MAX, "2147483647"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The seven are three prefix bytes, two length bytes, function and item. For 9600 the
        // command takes 11 bytes and its length field says 6: four digits plus function and item.
        const auto length = static_cast<uint32_t>(7 + c.digits.size());
        const Bytes expected =
            Concat({0x1D, 0x28, 0x45, static_cast<uint8_t>(c.digits.size() + 2), 0x00, 0x0B, 0x01}, c.digits);
        auto build = [&](uint8_t* out, uint32_t* count) {
            return CKVCommunicationIFSetting::BuildBaudRateCommand(out, count, c.rate);
        };
        ExpectWritten(BuildInto(length, build), expected);
        ExpectWritten(BuildInto(length + 20, build), expected);
        // One byte short must leave the buffer as it was, so the room has to be compared before
        // the first byte is written.
        ExpectUntouched(BuildInto(length - 1, build), kBuilderBufferTooSmall, length - 1);
    }
    // The documented example, byte for byte.
    ExpectWritten(
        BuildInto(10, [](uint8_t* out,
                         uint32_t* count) { return CKVCommunicationIFSetting::BuildBaudRateCommand(out, count, 300); }),
        {0x1D, 0x28, 0x45, 0x05, 0x00, 0x0B, 0x01, 0x33, 0x30, 0x30});
}

TEST(BaudRateCommand, BadArguments) {
    // These rates have a command length of 0, which any capacity would satisfy; the builder has to
    // refuse the rate itself.
    for (int32_t rate : {0, -1, -9600, INT32_MIN}) {
        SCOPED_TRACE(rate);
        ExpectUntouched(BuildInto(20,
                                  [&](uint8_t* out, uint32_t* count) {
                                      return CKVCommunicationIFSetting::BuildBaudRateCommand(out, count, rate);
                                  }),
                        kBuilderBadArgument, 20);
    }
    uint32_t count = 20;
    EXPECT_EQ(CKVCommunicationIFSetting::BuildBaudRateCommand(nullptr, &count, 9600), kBuilderBadArgument);
    EXPECT_EQ(count, 20u);
    uint8_t buffer[20] = {};
    EXPECT_EQ(CKVCommunicationIFSetting::BuildBaudRateCommand(buffer, nullptr, 9600), kBuilderBadArgument);
}

TEST(UsbClassCommand, ClassIsSentAsDigitInEightBits) {
    const struct {
        uint32_t usbClass;
        // The value is '0' plus the class, cut to eight bits, and classes above 9 are not refused.
        // 0xD0 + 0x30 = 0x100 leaves 0x00, and 0x101 + 0x30 = 0x131 leaves 0x31, the same byte as
        // class 1.
        uint8_t value;
    } cases[] = {{0, '0'}, {1, '1'}, {2, '2'}, {9, '9'}, {0xD0, 0x00}, {0xFF, 0x2F}, {0x101, '1'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usbClass);
        auto build = [&](uint8_t* out, uint32_t* count) {
            return CKVCommunicationIFSetting::BuildUsbClassCommand(out, count, c.usbClass);
        };
        const Bytes expected = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0F, 0x01, c.value};
        ExpectWritten(BuildInto(8, build), expected);
        ExpectWritten(BuildInto(30, build), expected);
        // The command has a fixed size of 8 bytes, so 7 is the largest capacity that is refused.
        ExpectUntouched(BuildInto(7, build), kBuilderBufferTooSmall, 7);
    }
    uint32_t count = 8;
    EXPECT_EQ(CKVCommunicationIFSetting::BuildUsbClassCommand(nullptr, &count, 1), kBuilderBadArgument);
    EXPECT_EQ(count, 8u);
    uint8_t buffer[8] = {};
    EXPECT_EQ(CKVCommunicationIFSetting::BuildUsbClassCommand(buffer, nullptr, 1), kBuilderBadArgument);
}

TEST(BluetoothTextCommand, EachTextItemWithItsCode) {
    const std::string text79(79, 'n');
    const struct {
        int32_t id;
        // The ID selects this byte, which is sent after function 0x0D to name the text item.
        uint8_t code;
        std::string text;
    } cases[] = {
        {354, 'A', "ab"}, {352, '1', "0000"}, {356, 'B', text79}, {358, 'I', "\x01"}, {354, 'A', "\xFF\x80 x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto length = static_cast<uint32_t>(7 + c.text.size());
        const Bytes expected =
            Concat({0x1D, 0x28, 0x45, static_cast<uint8_t>(c.text.size() + 2), 0x00, 0x0D, c.code}, c.text);
        auto build = [&](uint8_t* out, uint32_t* count) {
            // No length is passed along, so the text ends at its first zero byte. Bytes such as
            // 0x01, 0x80 and 0xFF are ordinary content and must arrive unchanged.
            return CKVCommunicationIFSetting::BuildBluetoothTextCommand(c.id, out, count, c.text.c_str());
        };
        ExpectWritten(BuildInto(length, build), expected);
        ExpectWritten(BuildInto(length + 5, build), expected);
        ExpectUntouched(BuildInto(length - 1, build), kBuilderBufferTooSmall, length - 1);
    }
    // A 79-byte text: 86 bytes, pL = 0x51.
    const Outcome o = BuildInto(86, [&](uint8_t* out, uint32_t* count) {
        return CKVCommunicationIFSetting::BuildBluetoothTextCommand(356, out, count, text79.c_str());
    });
    EXPECT_EQ(o.count, 86u);
    EXPECT_EQ(o.buffer[3], 0x51);
    EXPECT_EQ(o.buffer[4], 0x00);
}

TEST(BluetoothTextCommand, RefusalsAndTheirOrder) {
    const struct {
        const char* what;
        int32_t id;
        const char* text;
        uint32_t capacity;
        // The cases fix the order of the checks: text first, then the table length of the ID, then
        // the capacity. ID 353 has a table length of 7, so with one text byte it needs 8, and
        // capacity 7 fails on room before the ID is found to have no text item.
        int32_t status;
    } cases[] = {
        // The text is checked before any length: even capacity 0 gives "bad argument".
        {"empty text", 354, "", 0, kBuilderBadArgument},
        {"empty text, ample room", 354, "", 50, kBuilderBadArgument},
        {"null text", 354, nullptr, 50, kBuilderBadArgument},
        // ID 0 is not special here: it has no length.
        {"ID 0", 0, "a", 50, kBuilderNotSupported},
        {"absent ID", 999, "a", 50, kBuilderNotSupported},
        {"absent ID, capacity 0", 999, "a", 0, kBuilderNotSupported},
        {"request ID, too small", 353, "a", 7, kBuilderBufferTooSmall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each of these refusals comes before the first write, so both buffer and count must be as
        // they were.
        ExpectUntouched(BuildInto(c.capacity,
                                  [&](uint8_t* out, uint32_t* count) {
                                      return CKVCommunicationIFSetting::BuildBluetoothTextCommand(c.id, out, count,
                                                                                                  c.text);
                                  }),
                        c.status, c.capacity);
    }
    uint32_t count = 50;
    EXPECT_EQ(CKVCommunicationIFSetting::BuildBluetoothTextCommand(354, nullptr, &count, "a"), kBuilderBadArgument);
    EXPECT_EQ(count, 50u);
    uint8_t buffer[50] = {};
    EXPECT_EQ(CKVCommunicationIFSetting::BuildBluetoothTextCommand(354, buffer, nullptr, "a"), kBuilderBadArgument);
}

TEST(BluetoothTextCommand, AnIdWithALengthButNoTextItemIsRefusedAfterTheHeader) {
    // ID 353 (the request for item 'A') has a table length; the refusal comes
    // only once the header is in the buffer. The count is left as it was.
    const Outcome o = BuildInto(8, [](uint8_t* out, uint32_t* count) {
        return CKVCommunicationIFSetting::BuildBluetoothTextCommand(353, out, count, "z");
    });
    EXPECT_EQ(o.status, kBuilderNotSupported);
    EXPECT_EQ(o.count, 8u);
    // Prefix and length field are already there: one text byte plus function and item makes 3.
    EXPECT_EQ(Bytes(o.buffer.begin(), o.buffer.begin() + 5), (Bytes{0x1D, 0x28, 0x45, 0x03, 0x00}));
    // The buffer has 8 + 8 = 16 bytes; after the five header bytes, 11 must still hold the fill
    // value.
    EXPECT_EQ(Bytes(o.buffer.begin() + 5, o.buffer.end()), Bytes(11, kFill));
}

TEST(BluetoothTextCommand, TextLongerThanTheLengthFieldIsRefused) {
    // 65533 text bytes plus code and function are the most pL/pH can describe.
    const std::string longest(65533, 'x');
    const Outcome fits = BuildInto(7 + 65533, [&](uint8_t* out, uint32_t* count) {
        return CKVCommunicationIFSetting::BuildBluetoothTextCommand(354, out, count, longest.c_str());
    });
    EXPECT_EQ(fits.status, kBuilderOk);
    EXPECT_EQ(fits.count, 7u + 65533u);
    // 65533 + 2 = 65535 = 0xFFFF, so both length bytes are full.
    EXPECT_EQ(fits.buffer[3], 0xFF);
    EXPECT_EQ(fits.buffer[4], 0xFF);

    // One byte more would need 65536, which wraps to 0 in two bytes. The capacity below is large
    // enough for the whole command, so the refusal can only come from the length field.
    // AssembleUserSettingCommand differs here: it accepts such a payload and lets the field wrap.
    const std::string tooLong(65534, 'x');
    ExpectUntouched(BuildInto(7 + 65534,
                              [&](uint8_t* out, uint32_t* count) {
                                  return CKVCommunicationIFSetting::BuildBluetoothTextCommand(354, out, count,
                                                                                              tooLong.c_str());
                              }),
                    kBuilderBadArgument, 7 + 65534);
}

TEST(CustomValueWriteCommand, RecordsFollowTheFixedPart) {
    // Six fixed bytes, namely prefix, length field and function, plus one record of three bytes.
    EXPECT_EQ(CKVCustumValue::GetSingleValueWriteLength(), 9u);
    const struct {
        std::vector<CustomValueRecord> records;
        // The length field counts the function byte and three bytes per record: 1 + 3 = 4 for one
        // record, 1 + 6 = 7 for two.
        Bytes expected;
    } cases[] = {
        {{{0x0A, 0x02, 0x01}}, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x0A, 0x02, 0x01}},
        {{{1, 2, 3}, {4, 5, 6}}, {0x1D, 0x28, 0x45, 0x07, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records.size());
        const auto length = static_cast<uint32_t>(c.expected.size());
        auto build = [&](uint8_t* out, uint32_t* count) {
            return CKVCustumValue::BuildCustomValueWriteCommand(c.records, out, count);
        };
        ExpectWritten(BuildInto(length, build), c.expected);
        ExpectWritten(BuildInto(length + 3, build), c.expected);
        ExpectUntouched(BuildInto(length - 1, build), kBuilderBufferTooSmall, length - 1);
    }
}

TEST(CustomValueWriteCommand, MostRecordsTheLengthFieldCanDescribe) {
    // The length field must hold 3 * 21844 + 1 = 65533 = 0xFFFD. One record more would make 65536,
    // which no longer fits in 16 bits.
    std::vector<CustomValueRecord> records(21844);
    for (size_t i = 0; i < records.size(); ++i) {
        // The first two bytes carry the record's index, low byte first, so the checks on the end
        // of the buffer can tell that the last record is really number 21843 = 0x5553.
        records[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A};
    }
    const uint32_t length = 6 + 3 * 21844;
    const Outcome o = BuildInto(length, [&](uint8_t* out, uint32_t* count) {
        return CKVCustumValue::BuildCustomValueWriteCommand(records, out, count);
    });
    ASSERT_EQ(o.status, kBuilderOk);
    EXPECT_EQ(o.count, length);
    EXPECT_EQ(o.buffer[3], 0xFD);
    EXPECT_EQ(o.buffer[4], 0xFF);
    EXPECT_EQ(o.buffer[length - 3], static_cast<uint8_t>(21843));
    EXPECT_EQ(o.buffer[length - 2], static_cast<uint8_t>(21843 >> 8));
    EXPECT_EQ(o.buffer[length - 1], 0x5A);
    EXPECT_EQ(o.buffer[length], kFill);

    records.push_back({1, 2, 3});
    // Capacity 0 shows that the number of records is checked before the room. The value length + 3
    // is exactly what 21845 records would take, and 200000 is ample, so more room does not help
    // either.
    for (uint32_t capacity : {0u, length, length + 3, 200000u}) {
        SCOPED_TRACE(capacity);
        ExpectUntouched(BuildInto(capacity,
                                  [&](uint8_t* out, uint32_t* count) {
                                      return CKVCustumValue::BuildCustomValueWriteCommand(records, out, count);
                                  }),
                        kBuilderTooManyItems, capacity);
    }
}

TEST(CustomValueWriteCommand, BadArguments) {
    const std::vector<CustomValueRecord> none;
    const std::vector<CustomValueRecord> one = {{10, 1, 0}};
    // An empty list is refused even with ample room, so a command without records is never built.
    ExpectUntouched(
        BuildInto(20, [&](uint8_t* out,
                          uint32_t* count) { return CKVCustumValue::BuildCustomValueWriteCommand(none, out, count); }),
        kBuilderBadArgument, 20);
    uint32_t count = 20;
    // Both the list and the buffer are unusable here; the status is the same as for either fault
    // alone.
    EXPECT_EQ(CKVCustumValue::BuildCustomValueWriteCommand(none, nullptr, &count), kBuilderBadArgument);
    EXPECT_EQ(CKVCustumValue::BuildCustomValueWriteCommand(one, nullptr, &count), kBuilderBadArgument);
    EXPECT_EQ(count, 20u);
    uint8_t buffer[20] = {};
    EXPECT_EQ(CKVCustumValue::BuildCustomValueWriteCommand(one, buffer, nullptr), kBuilderBadArgument);
}
