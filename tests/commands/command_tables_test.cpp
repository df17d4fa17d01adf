// The four fixed command tables: every ID's length and bytes against the
// printer's command list, the order of the builder's checks, the table lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/kv_communication_if_setting.h"
#include "commands/kv_custum_value.h"
#include "commands/kv_printer_information.h"
#include "commands/kv_prn_ctrl.h"

namespace {
using Bytes = std::vector<uint8_t>;

// One command as the printer documentation lists it. `bytes` empty: the class
// knows the length but has no bytes. `bytes` shorter than `length`: the caller
// appends the rest (the serial-item values).
struct ExpectedCommand {
    // The length in the class's table, which is also the least capacity BuildCommand accepts, even
    // for an entry where it writes fewer bytes.
    uint32_t length;
    Bytes bytes;
};

using ExpectedTable = std::map<int32_t, ExpectedCommand>;

// IDs 21, 26 and 27 have a length but no bytes, so the tests expect GetCommandLength to answer for
// them while BuildCommand refuses them.
ExpectedTable PrinterControlTable() {
    return {
        {20, {11, {0x1B, 0x53, 0x1D, 0x54, 0x00, 0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00}}},
        {21, {3, {}}},
        {22, {3, {0x1B, 0x4D, 0x30}}},
        {23, {3, {0x1B, 0x4D, 0x31}}},
        {24, {3, {0x1B, 0x21, 0x00}}},
        {25, {3, {0x1B, 0x21, 0x01}}},
        {26, {3, {}}},
        {27, {6, {}}},
        {28, {3, {0x1B, 0x25, 0x01}}},
        {29, {3, {0x1B, 0x25, 0x00}}},
        {30, {2, {0x1C, 0x2E}}},
    };
}

// Four entries are written out and the other 55 come from the ranges, which makes the 59 that
// AllBuilders states.
ExpectedTable CustomValueTable() {
    ExpectedTable table{
        {40, {8, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E}}},
        {41, {9, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}}},
        {42, {6, {}}},
        {800, {7, {0x1D, 0x28, 0x46, 0x02, 0x00, 0x61, 0x02}}},
    };
    // Value requests by range: IDs first..last ask for settings n, n + 1, ...
    const struct {
        int32_t first;
        int32_t last;
        uint8_t n;
    } ranges[] = {
        {45, 46, 111},   {47, 48, 8},     {60, 60, 3},     {61, 62, 5},     {63, 64, 97},    {65, 65, 117},
        {66, 67, 11},    {68, 68, 127},   {70, 74, 101},   {80, 80, 100},   {85, 85, 10},    {190, 197, 119},
        {198, 202, 190}, {203, 204, 116}, {280, 280, 118}, {281, 288, 120}, {290, 290, 116}, {291, 291, 120},
        {292, 292, 122}, {367, 367, 4},   {368, 369, 116}, {700, 702, 125}, {703, 704, 123},
    };
    for (const auto& range : ranges) {
        for (int32_t id = range.first; id <= range.last; ++id) {
            // ID 72 lies in the range 70 to 74 that starts at 101, so it asks for setting 101 + 2
            // = 103.
            const auto n = static_cast<uint8_t>(range.n + (id - range.first));
            // Ranges that overlapped would overwrite each other here without notice; the table
            // would then come out smaller than its stated entry count, and the first test would
            // stop on that.
            table[id] = {7, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, n}};
        }
    }
    return table;
}

// IDs 352, 354, 356 and 358 have no bytes here because their text varies:
// BuildBluetoothTextCommand makes those commands, and their length of 7 covers just the part
// before the text.
ExpectedTable InterfaceSettingTable() {
    auto request = [](uint8_t fn, uint8_t item) {
        return ExpectedCommand{7, {0x1D, 0x28, 0x45, 0x02, 0x00, fn, item}};
    };
    // The length field already says 3, for function, item and one value byte, but the value itself
    // is not written. That is why the length is 8 while only 7 bytes are listed.
    auto serialItem = [](uint8_t item) { return ExpectedCommand{8, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x0B, item}}; };
    return {
        {40, {8, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E}}},
        {41, {9, {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}}},
        {90, request(0x0C, 0x01)},
        {91, {7, {}}},
        {92, request(0x10, 0x01)},
        {93, {8, {}}},
        {94, request(0x0C, 0x02)},
        {95, request(0x0C, 0x03)},
        {96, request(0x0C, 0x04)},
        {97, serialItem(0x02)},
        {98, serialItem(0x03)},
        {99, serialItem(0x04)},
        {350, request(0x0E, '0')},
        {351, request(0x0E, '1')},
        {352, {7, {}}},
        {353, request(0x0E, 'A')},
        {354, {7, {}}},
        {355, request(0x0E, 'B')},
        {356, {7, {}}},
        {357, request(0x0E, 'I')},
        {358, {7, {}}},
        {359, request(0x0E, 'Q')},
        {360, request(0x0E, 'R')},
        {361, request(0x0E, 'S')},
        {362, request(0x0E, 'T')},
        {363, request(0x0E, 'U')},
        {364, request(0x0E, 'V')},
        {365, request(0x0E, 'W')},
        {366, request(0x0E, 'X')},
    };
}

// ID 121 is the one five-byte command; the others differ in their last byte alone. Two IDs may
// share the same bytes, as 128 and 133 do with 'p'.
ExpectedTable PrinterInformationTable() {
    ExpectedTable table{{121, {5, {0x10, 0x14, 0x12, 0x00, 0x03}}}};
    const std::pair<int32_t, uint8_t> requests[] = {
        {120, 'D'}, {122, 'B'},  {123, 'A'}, {124, 'E'}, {125, 'r'}, {126, 'o'}, {127, 'C'}, {128, 'p'},
        {129, '!'}, {130, 0x01}, {131, 't'}, {132, '$'}, {133, 'p'}, {134, '`'}, {135, 'n'},
    };
    for (const auto& [id, n] : requests) {
        table[id] = {3, {0x1D, 0x49, n}};
    }
    return table;
}

// One builder class with the results expected of it, so that the same test bodies run over all
// four classes. BuildCommand is reached through the base class, while GetCommandLength is a static
// function of each class and needs its own pointer.
struct BuilderUnderTest {
    std::string name;
    std::function<std::unique_ptr<CVANTOCmdBase>()> make;
    uint32_t (*getCommandLength)(int32_t);
    ExpectedTable expected;
    size_t entries; // the documented number of table entries
    // What BuildCommand returns for ID 0 when both pointers are valid; the classes do not agree on
    // it.
    int32_t idZeroStatus;
};

// The entry counts are typed in by hand next to the tables, as a check on the tables themselves: a
// map keeps one entry per key, so an ID listed twice would otherwise go unnoticed.
std::vector<BuilderUnderTest> AllBuilders() {
    return {
        {"CKVPRNCtrl", [] { return std::make_unique<CKVPRNCtrl>(); }, &CKVPRNCtrl::GetCommandLength,
         PrinterControlTable(), 11, kBuilderBadArgument},
        {"CKVCustumValue", [] { return std::make_unique<CKVCustumValue>(); }, &CKVCustumValue::GetCommandLength,
         CustomValueTable(), 59, kBuilderBadArgument},
        {"CKVCommunicationIFSetting", [] { return std::make_unique<CKVCommunicationIFSetting>(); },
         &CKVCommunicationIFSetting::GetCommandLength, InterfaceSettingTable(), 29, kBuilderBadArgument},
        // This class looks ID 0 up like any other ID and finds nothing.
        {"CKVPrinterInformation", [] { return std::make_unique<CKVPrinterInformation>(); },
         &CKVPrinterInformation::GetCommandLength, PrinterInformationTable(), 16, kBuilderNotSupported},
    };
}

// This value occurs in none of the expected commands, so a written byte cannot pass for an
// untouched one.
constexpr uint8_t kFill = 0xEE;
// Far more than the longest listed command, which has 11 bytes.
constexpr uint32_t kBig = 100;

// Builds into a pre-filled buffer larger than the capacity so that writes past
// the written command, or any write on failure, show up.
struct BuildResult {
    int32_t status;
    uint32_t count;
    Bytes buffer;
};

// The capacity is only what the builder is told. The buffer has 108 bytes in any case, so a
// builder that ignores a small capacity overwrites fill bytes, which the comparison reports, and
// not foreign memory.
BuildResult Build(CVANTOCmdBase& builder, int32_t id, uint32_t capacity) {
    BuildResult result{0, capacity, Bytes(kBig + 8, kFill)};
    // The count is both input and output: capacity before the call, bytes written after a success,
    // and unchanged after a refusal.
    result.status = builder.BuildCommand(id, result.buffer.data(), &result.count);
    return result;
}

// The expected buffer after a successful build of `bytes`.
Bytes Written(const Bytes& bytes) {
    Bytes buffer(kBig + 8, kFill);
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return buffer;
}
} // namespace

TEST(CommandTables, EveryDocumentedCommandHasItsLengthAndBytes) {
    for (const BuilderUnderTest& b : AllBuilders()) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(b.expected.size(), b.entries);
        auto builder = b.make();
        for (const auto& [id, command] : b.expected) {
            SCOPED_TRACE(id);
            EXPECT_EQ(b.getCommandLength(id), command.length);
            // The exact length shows that a capacity equal to the table length is enough; the
            // large one shows that spare room changes nothing.
            for (uint32_t capacity : {command.length, kBig}) {
                const BuildResult r = Build(*builder, id, capacity);
                if (command.bytes.empty()) {
                    EXPECT_EQ(r.status, kBuilderNotSupported);
                    EXPECT_EQ(r.count, capacity);
                    EXPECT_EQ(r.buffer, Bytes(kBig + 8, kFill));
                } else {
                    EXPECT_EQ(r.status, kBuilderOk);
                    // The count reports the bytes written, not the table length: for ID 97 the
                    // length is 8 and the count 7.
                    EXPECT_EQ(r.count, command.bytes.size());
                    EXPECT_EQ(r.buffer, Written(command.bytes));
                }
            }
        }
    }
}

TEST(CommandTables, ACapacityBelowTheTableLengthIsTooSmallAndWritesNothing) {
    for (const BuilderUnderTest& b : AllBuilders()) {
        SCOPED_TRACE(b.name);
        auto builder = b.make();
        for (const auto& [id, command] : b.expected) {
            SCOPED_TRACE(id);
            // Also for IDs without bytes: capacity is tested before support.
            for (uint32_t capacity : {command.length - 1, 0u}) {
                // No listed length is below 2, so length - 1 is a real capacity and does not wrap
                // round to a huge unsigned number.
                const BuildResult r = Build(*builder, id, capacity);
                EXPECT_EQ(r.status, kBuilderBufferTooSmall);
                EXPECT_EQ(r.count, capacity);
                EXPECT_EQ(r.buffer, Bytes(kBig + 8, kFill));
            }
        }
    }
}

TEST(CommandTables, NoUndocumentedIdIsSupported) {
    // ID 0 is left out because its status depends on the class; ArgumentChecksComeFirst covers it.
    std::vector<int32_t> ids = {INT32_MIN, -1, 1000, 1024, 65536, INT32_MAX};
    for (int32_t id = 1; id < 1000; ++id) {
        ids.push_back(id);
    }
    for (const BuilderUnderTest& b : AllBuilders()) {
        SCOPED_TRACE(b.name);
        auto builder = b.make();
        for (int32_t id : ids) {
            if (b.expected.count(id) != 0) {
                continue;
            }
            SCOPED_TRACE(id);
            EXPECT_EQ(b.getCommandLength(id), 0u);
            // An absent ID is unsupported even with capacity 0, whereas a listed ID with capacity
            // 0 is too small. The lookup therefore has to decide before the capacity is compared.
            for (uint32_t capacity : {0u, kBig}) {
                const BuildResult r = Build(*builder, id, capacity);
                EXPECT_EQ(r.status, kBuilderNotSupported);
                EXPECT_EQ(r.count, capacity);
                EXPECT_EQ(r.buffer, Bytes(kBig + 8, kFill));
            }
        }
    }
}

TEST(CommandTables, ArgumentChecksComeFirst) {
    for (const BuilderUnderTest& b : AllBuilders()) {
        SCOPED_TRACE(b.name);
        auto builder = b.make();
        // The map is sorted, so this is the smallest listed ID, for example 20 for CKVPRNCtrl.
        const int32_t knownId = b.expected.begin()->first;
        const Bytes untouched(kBig + 8, kFill);

        // ID 0 with a valid buffer and count.
        BuildResult r = Build(*builder, 0, kBig);
        EXPECT_EQ(r.status, b.idZeroStatus);
        EXPECT_EQ(r.count, kBig);
        EXPECT_EQ(r.buffer, untouched);
        EXPECT_EQ(b.getCommandLength(0), 0u);

        // Null pointers win over every table outcome, even for ID 0 and absent IDs.
        for (int32_t id : {knownId, 0, 999999}) {
            SCOPED_TRACE(id);
            // Set afresh for each ID, so that a count changed by one call cannot hide in the next.
            uint32_t count = kBig;
            EXPECT_EQ(builder->BuildCommand(id, nullptr, &count), kBuilderBadArgument);
            EXPECT_EQ(count, kBig);
            Bytes buffer = untouched;
            EXPECT_EQ(builder->BuildCommand(id, buffer.data(), nullptr), kBuilderBadArgument);
            EXPECT_EQ(buffer, untouched);
        }
    }
}

TEST(CommandTables, FindValueIsTheGenericLookup) {
    // The table holds a duplicate ID, an end marker in the middle and an entry behind that marker,
    // so each rule of the search has an entry that would give a different answer if the rule were
    // broken.
    const CommandLengthEntry table[] = {{30, 2}, {7, 5}, {30, 9}, {0, 0}, {44, 4}};
    CKVPRNCtrl builder;
    // The table is passed in as an argument, so the search does not depend on which class the
    // object belongs to: ID 7 is found here although CKVPRNCtrl does not list it.
    CVANTOCmdBase& base = builder;
    EXPECT_EQ(base.FindValue(30, table), 2u); // the first equal entry wins
    EXPECT_EQ(base.FindValue(7, table), 5u);
    EXPECT_EQ(base.FindValue(0, table), 0u);  // ID 0 ends the table and never matches
    EXPECT_EQ(base.FindValue(44, table), 0u); // entries after the end are not seen
    EXPECT_EQ(base.FindValue(8, table), 0u);
    EXPECT_EQ(LookupCommandLength(30, table), 2u);
    // A null table counts as an empty one and gives 0, the same answer as for an ID that is not
    // found.
    EXPECT_EQ(LookupCommandLength(30, nullptr), 0u);
}
