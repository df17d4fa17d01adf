// Command retrieval: the assembled bytes and the output contract (length
// stored whenever known, bytes copied only when they all fit).
#include <gtest/gtest.h>

#include "realtime/command_retrieval.h"
#include "support/fake_transport.h"

namespace {

// Checks that RetrieveUserSettingCommand assembles a command and hands it out through a
// caller-supplied buffer. The first table covers the bytes of accepted commands, the second the
// result codes and what is stored on refusal. The two length bytes, low byte first, count the
// payload plus the function and item bytes: 254 payload bytes give 256, stored as 0x00 0x01, and
// 65533 give 65535, the largest value two bytes can hold.
TEST(CommandRetrievalTest, AssemblesTheCommand) {
    const Bytes xy = {0x58, 0x59};
    const Bytes long254(254, 0x20);
    const Bytes max(65533, 0x21);
    const struct {
        const char* name;
        uint8_t fn;
        uint8_t item;
        const Bytes* payload;
        uint32_t payloadLength;
        Bytes header;
        // Kept apart from payloadLength because a null payload with length 5 is accepted and adds
        // no bytes, so the expected length bytes stay 0x02 0x00.
        size_t payloadBytes; // of *payload, appended after the header
    } cases[] = {
        {"no payload", 0x0E, 0x31, nullptr, 0, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x31}, 0},
        {"two payload bytes", 0x0D, 0x31, &xy, 2, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x0D, 0x31}, 2},
        {"payload pointer with length 0", 0x0D, 0x31, &xy, 0, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0D, 0x31}, 0},
        {"null payload with length 5", 0x0D, 0x31, nullptr, 5, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x0D, 0x31}, 0},
        {"254 bytes carry into pH", 0x0D, 0x41, &long254, 254, {0x1D, 0x28, 0x45, 0x00, 0x01, 0x0D, 0x41}, 254},
        {"largest payload", 0x0D, 0x41, &max, 65533, {0x1D, 0x28, 0x45, 0xFF, 0xFF, 0x0D, 0x41}, 65533},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = c.header;
        if (c.payload != nullptr) {
            expected.insert(expected.end(), c.payload->begin(), c.payload->begin() + static_cast<long>(c.payloadBytes));
        }
        // The three spare bytes lie inside the capacity passed in, so only the stored length tells
        // the caller where the command ends.
        Bytes buffer(expected.size() + 3, 0xEE);
        uint32_t length = 0;
        EXPECT_EQ(RetrieveUserSettingCommand(c.fn, c.item, c.payload ? c.payload->data() : nullptr, c.payloadLength,
                                             buffer.data(), static_cast<uint32_t>(buffer.size()), &length),
                  1);
        EXPECT_EQ(length, expected.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(expected.size())), expected);
        // No terminator: the bytes after the command are the host's.
        EXPECT_EQ(Bytes(buffer.end() - 3, buffer.end()), Bytes(3, 0xEE));
    }
}

TEST(CommandRetrievalTest, OutputContract) {
    const Bytes untouched(8, 0xEE);
    // 65534 payload bytes plus 2 make 65536, one more than the length bytes can express. That
    // gives -5000 with no length stored, unlike a short buffer, which gives -5001 and stores the 7
    // bytes needed.
    const Bytes tooLong(65534, 0x21);
    const struct {
        const char* name;
        bool nullBuffer;
        uint32_t capacity;
        const Bytes* payload;
        int32_t result;
        uint32_t storedLength; // 999 = not stored
    } cases[] = {
        {"capacity 0", false, 0, nullptr, -5000, 999},
        {"null buffer", true, 8, nullptr, -5000, 999},
        {"one byte short", false, 6, nullptr, -5001, 7},
        {"exact fit", false, 7, nullptr, 1, 7},
        {"payload the length bytes cannot describe", false, 8, &tooLong, -5000, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = untouched;
        uint32_t length = 999;
        const int32_t result = RetrieveUserSettingCommand(0x0E, 0x31, c.payload ? c.payload->data() : nullptr,
                                                          c.payload ? static_cast<uint32_t>(c.payload->size()) : 0,
                                                          c.nullBuffer ? nullptr : buffer.data(), c.capacity, &length);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(length, c.storedLength);
        // A refused call must not leave part of a command behind, so the whole buffer is compared.
        if (result != 1) {
            EXPECT_EQ(buffer, untouched);
        }
    }
    // The length pointer is optional: null still gives a complete command.
    Bytes buffer(7);
    EXPECT_EQ(RetrieveUserSettingCommand(0x0E, 0x31, nullptr, 0, buffer.data(), 7, nullptr), 1);
}

} // namespace
