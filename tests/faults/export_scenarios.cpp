// The table of export scenarios and the runner that breaks one run of each.
#include "export_scenarios.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/export_guard.h"
#include "commands/kv_communication_if_setting.h"
#include "commands/kv_custum_value.h"
#include "commands/kv_printer_information.h"

namespace faults {
namespace {

// The bytes a builder makes for a table command: what the printer double
// recognises.
template <class Builder> Bytes Command(int32_t id) {
    Builder builder;
    // Room for the longest form; BuildCommand takes the capacity in length and stores the real
    // length there, to which the buffer is then cut.
    Bytes bytes(Builder::GetCommandLength(id));
    uint32_t length = static_cast<uint32_t>(bytes.size());
    // A build failure is reported here, since otherwise it would only show as a query the printer
    // double does not know. EXPECT is used because ASSERT needs a function that returns nothing.
    EXPECT_EQ(builder.BuildCommand(id, bytes.data(), &length), 0) << "command " << id;
    bytes.resize(length);
    return bytes;
}

// Text(0x37, 0x4A, 'Q', "1234") gives the eight bytes 37 4A 51 31 32 33 34 00. An empty text still
// gives the header, the item and the NUL.
Bytes Text(uint8_t first, uint8_t second, uint8_t item, const std::string& text) {
    // Header, item, text, NUL; sized up front (GCC 12 misreads an insert into
    // a three-byte vector as an overflow).
    Bytes reply(3 + text.size() + 1, 0x00);
    reply[0] = first;
    reply[1] = second;
    reply[2] = item;
    std::memcpy(reply.data() + 3, text.data(), text.size());
    return reply;
}

// The exact bytes that RealtimeModeChange sends for mode 0; the double recognises the query by
// them.
const Bytes kModeChange0 = {0x10, 0x14, 0x06, 0x00, 0x00, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
const Bytes kEnterAcknowledged = {0x37, 0x20, 0x00};
const Bytes kAcknowledge = {0x06};

// Gives neighbouring bytes different values, starting with 0xA5 and 0xA2, so that a byte cleared,
// overwritten or shifted by a failed call stands out in the comparisons. As 7 is odd, the values
// repeat only after 256 bytes.
void FillPattern(HostRecords& records) {
    auto* bytes = reinterpret_cast<unsigned char*>(&records);
    for (size_t i = 0; i < sizeof(records); ++i) {
        bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    }
}

// The printer acknowledges entry into user setting mode.
void PrepareSettingMode(ScenarioHost& host) {
    host.printer.Answer(Command<CKVCustumValue>(40), {kEnterAcknowledged});
}

// A record that every write accepts: each writable item selected and valid.
void PrepareWritableRecord(ScenarioHost& host) {
    // selectMask is left to the scenario, and fields not set here keep the fill pattern.
    CommunicationIFSettings& s = host.records.settings;
    s.baudRate = 9600;
    s.serialItem2 = 1;
    s.serialItem3 = 2;
    s.serialItem4 = 3;
    // The copied sizes include the NUL: "name" has four characters and takes five bytes.
    std::memcpy(s.btItem1, "name", 5);
    std::memcpy(s.btItemA, "AB", 3);
    std::memcpy(s.btItemB, "x,y", 4);
    s.btItemI = 'Z';
    s.customValue10 = 0x0102;
    PrepareSettingMode(host);
}

// The check for calls that may not touch the host's records on failure. It shares its parameters
// with the other checks, so the records of the successful run are passed but not needed.
void ExpectUnchanged(const HostRecords& before, const HostRecords& after, const HostRecords&) {
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0) << "the host's records changed";
}

bool SameBytes(const void* a, const void* b, size_t size) {
    return std::memcmp(a, b, size) == 0;
}

// A field of a failed read keeps what it held or holds what the read brings.
void ExpectOldOrNew(const char* field, const void* before, const void* after, const void* succeeded, size_t size) {
    // Items are read one after another, so a failure may leave earlier fields new and later ones
    // old. Both are accepted, but a mixture of old and new bytes within one field is not.
    EXPECT_TRUE(SameBytes(after, before, size) || SameBytes(after, succeeded, size)) << field << " is corrupted";
}

// Expands to the five arguments of ExpectOldOrNew, so the caller must have parameters called
// before, after and succeeded. PRNIF_FIELD(settings, baudRate) passes the text "baudRate", the
// three addresses of that field and its size.
#define PRNIF_FIELD(record, name)                                                                                      \
#name, &before.record.name, &after.record.name, &succeeded.record.name, sizeof(before.record.name)

void ExpectInterfaceSettingsRead(const HostRecords& before, const HostRecords& after, const HostRecords& succeeded) {
    ExpectOldOrNew(PRNIF_FIELD(settings, interfaceInfo1));
    ExpectOldOrNew(PRNIF_FIELD(settings, interfaceInfo2));
    ExpectOldOrNew(PRNIF_FIELD(settings, usbClass));
    ExpectOldOrNew(PRNIF_FIELD(settings, baudRate));
    ExpectOldOrNew(PRNIF_FIELD(settings, serialItem2));
    ExpectOldOrNew(PRNIF_FIELD(settings, serialItem3));
    ExpectOldOrNew(PRNIF_FIELD(settings, serialItem4));
    ExpectOldOrNew(PRNIF_FIELD(settings, btItem0));
    ExpectOldOrNew(PRNIF_FIELD(settings, btItem1));
    ExpectOldOrNew(PRNIF_FIELD(settings, btItemB));
    ExpectOldOrNew(PRNIF_FIELD(settings, btItemI));
    ExpectOldOrNew(PRNIF_FIELD(settings, customValue10));
    // The reserved bytes and the selection mask belong to the host: a read must leave them alone
    // whether it succeeds or fails.
    EXPECT_TRUE(SameBytes(before.settings.reserved1, after.settings.reserved1, 3));
    EXPECT_TRUE(SameBytes(before.settings.reserved2, after.settings.reserved2, 2));
    EXPECT_EQ(before.settings.selectMask, after.settings.selectMask);
    // Item 'A' arrives in parts: the text of the parts so far, a NUL, and the
    // rest of the field as it was.
    const char* a = after.settings.btItemA;
    // An untouched field needs no further check. Otherwise, when the second part of "hello world"
    // fails, the field holds "hello " and a NUL at index 6, and the old bytes go on from index 7.
    if (!SameBytes(a, before.settings.btItemA, PRNIF_BT_TEXT_SIZE)) {
        const size_t end = strnlen(a, PRNIF_BT_TEXT_SIZE);
        // Has to stop the function, not just report: with no NUL, end would equal the field size
        // and the remaining length computed below would wrap around.
        ASSERT_LT(end, size_t{PRNIF_BT_TEXT_SIZE}) << "btItemA lost its NUL";
        EXPECT_TRUE(SameBytes(a, succeeded.settings.btItemA, end)) << "btItemA holds a foreign text";
        EXPECT_TRUE(SameBytes(a + end + 1, before.settings.btItemA + end + 1, PRNIF_BT_TEXT_SIZE - end - 1))
            << "btItemA changed beyond its text";
    }
    EXPECT_TRUE(SameBytes(&before.security, &after.security, sizeof(before.security)));
}

// The security items are stored in order until the first that fails.
void ExpectSecurityRead(const HostRecords& before, const HostRecords& after, const HostRecords& succeeded) {
    // Offsets and sizes of the eight items in the order they are read: one of 16 bytes, then seven
    // single bytes up to offset 22.
    const struct {
        size_t offset, size;
    } fields[] = {{0, 16}, {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1}, {22, 1}};
    const auto* old = reinterpret_cast<const unsigned char*>(&before.security);
    const auto* now = reinterpret_cast<const unsigned char*>(&after.security);
    const auto* read = reinterpret_cast<const unsigned char*>(&succeeded.security);
    bool stopped = false;
    for (const auto& field : fields) {
        // The first field without its new value marks the item that failed. If the third item
        // fails, offsets 0 and 16 hold new values, and everything from 17 on must be old.
        if (!stopped && !SameBytes(now + field.offset, read + field.offset, field.size)) {
            stopped = true;
        }
        if (stopped) {
            // Includes the failing field itself, so a half-stored item is caught as well.
            EXPECT_TRUE(SameBytes(now + field.offset, old + field.offset, field.size))
                << "security field at " << field.offset << " changed after an earlier one failed";
        }
    }
    EXPECT_TRUE(SameBytes(&before.settings, &after.settings, sizeof(before.settings)));
}

// A raw item read that fails leaves the buffer all zero and stores no length.
void ExpectRawReadFailed(const HostRecords& before, const HostRecords& after, const HostRecords&) {
    // The eight bytes are the capacity that both GetBluetoothIFSetting scenarios pass; change them
    // together. Beyond that capacity the buffer must keep its old content.
    const uint8_t zeros[8] = {};
    EXPECT_TRUE(SameBytes(after.output, zeros, sizeof(zeros)));
    EXPECT_TRUE(SameBytes(after.output + 8, before.output + 8, sizeof(before.output) - 8));
    EXPECT_EQ(after.outputLength, before.outputLength);
}

// Answers every item, whatever the mask will be, so the same preparation serves the full read and
// the reads of one item.
void PrepareInterfaceSettingsRead(ScenarioHost& host) {
    PrinterDouble& printer = host.printer;
    using IF = CKVCommunicationIFSetting;
    printer.Answer(Command<CKVCustumValue>(85), {{0x37, 0x27, 0x31, 0x30, 0x1F, 0x35, 0x00}});
    printer.Answer(Command<IF>(92), {{0x37, 0x52, 0x31, 0x1F, 0x33, 0x00}});
    printer.Answer(Command<CKVPrinterInformation>(126), {{0x5F, 0x01, 0x02, 0x03, 0x04, 0x00}});
    printer.Answer(Command<CKVPrinterInformation>(128), {{0x5F, 0x05, 0x06, 0x07, 0x08, 0x00}});
    printer.Answer(Command<IF>(357), {Text(0x37, 0x4A, 'I', "i")});
    printer.Answer(Command<IF>(90), {{0x37, 0x33, 0x31, 0x1F, 0x39, 0x36, 0x30, 0x30, 0x00}});
    printer.Answer(Command<IF>(94), {{0x37, 0x33, 0x32, 0x1F, 0x07, 0x00}});
    printer.Answer(Command<IF>(95), {{0x37, 0x33, 0x33, 0x1F, 0x08, 0x00}});
    printer.Answer(Command<IF>(96), {{0x37, 0x33, 0x34, 0x1F, 0x09, 0x00}});
    printer.Answer(Command<IF>(350), {Text(0x37, 0x4A, '0', "device")});
    printer.Answer(Command<IF>(351), {Text(0x37, 0x4A, '1', "name")});
    // Item 'A' in two parts: the second comes after the acknowledgement.
    printer.Answer(Command<IF>(353), {Bytes{0x37, 0x7A, 0x41, 0x41, 'h', 'e', 'l', 'l', 'o', ' ', 0x00}});
    // Byte 2 is 0x41 in the part that has a successor and 0x40 in the last one. The double hands
    // out this part only when it receives the acknowledgement, so the read must send it.
    printer.Answer(kAcknowledge, {Bytes{0x37, 0x7A, 0x40, 0x41, 'w', 'o', 'r', 'l', 'd', 0x00}});
    // The text is written as two literals because a hex escape takes in every hex digit that
    // follows: in one literal, c and d would become part of \x1F.
    printer.Answer(Command<IF>(355), {Text(0x37, 0x4A, 'B',
                                           "ab\x1F"
                                           "cd")});
    // All twelve item bits, spelt out.
    host.records.settings.selectMask = PRNIF_SEL_CUSTOM_VALUE_10 | PRNIF_SEL_USB_CLASS | PRNIF_SEL_INTERFACE_INFO |
                                       PRNIF_SEL_BT_ITEM_I | PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_2 |
                                       PRNIF_SEL_SERIAL_ITEM_3 | PRNIF_SEL_SERIAL_ITEM_4 | PRNIF_SEL_BT_ITEM_0 |
                                       PRNIF_SEL_BT_ITEM_1 | PRNIF_SEL_BT_ITEM_A | PRNIF_SEL_BT_ITEM_B;
}

void PrepareSecurityRead(ScenarioHost& host) {
    // One answer for each security item, in the order ExpectSecurityRead checks them. Item 'U' has
    // an empty text, so its reply is just the header, the item and the NUL.
    const std::pair<int32_t, Bytes> answers[] = {
        {359, Text(0x37, 0x4A, 'Q', "1234")}, {360, Text(0x37, 0x4A, 'R', "1")}, {361, Text(0x37, 0x4A, 'S', "0")},
        {362, Text(0x37, 0x4A, 'T', "1")},    {363, Text(0x37, 0x4A, 'U', "")},  {364, Text(0x37, 0x4A, 'V', "2")},
        {365, Text(0x37, 0x4A, 'W', "3")},    {366, Text(0x37, 0x4A, 'X', "4")},
    };
    for (const auto& [id, reply] : answers) {
        host.printer.Answer(Command<CKVCommunicationIFSetting>(id), {reply});
    }
}

// For calls that need no answer from the printer and no special record; the records then hold only
// the fill pattern.
void PrepareNothing(ScenarioHost&) {}

std::vector<ExportScenario> BuildScenarios() {
    // Static, so that the lambdas can use it without a capture and its address stays valid when
    // they run, long after this function has returned.
    static const uint16_t kSelection = 0x0102;
    std::vector<ExportScenario> table;
    table.push_back({"RegisterCallback", PrepareNothing,
                     [](PrnifHandle handle, ScenarioHost& host) {
                         return RegisterCallback(handle, &HostProgress::Callback, &host.progress);
                     },
                     ExpectUnchanged});
    table.push_back({"UnregisterCallback", PrepareNothing,
                     [](PrnifHandle handle, ScenarioHost&) { return UnregisterCallback(handle); }, ExpectUnchanged});
    // Reads all twelve items in one call, so a failure can strike while later items are still to
    // come.
    table.push_back({"GetCommunicationInterfaceSetting", PrepareInterfaceSettingsRead,
                     [](PrnifHandle handle, ScenarioHost& host) {
                         return GetCommunicationInterfaceSetting(handle, &host.records.settings, 0);
                     },
                     ExpectInterfaceSettingsRead});
    // Lets the allocation test accept a malformed or unexpected reply as the result in place of
    // the out-of-memory code. The check of the records still runs. This line must directly follow
    // the push_back it refers to.
    table.back().staleReplyMayFollow = true;
    // Each item on its own, so that its failure is the call's result.
    const struct {
        const char* name;
        uint32_t mask;
    } items[] = {
        {"customValue10", PRNIF_SEL_CUSTOM_VALUE_10},
        {"usbClass", PRNIF_SEL_USB_CLASS},
        {"interfaceInfo", PRNIF_SEL_INTERFACE_INFO},
        {"btItemI", PRNIF_SEL_BT_ITEM_I},
        {"baudRate", PRNIF_SEL_BAUD_RATE},
        {"serialItem2", PRNIF_SEL_SERIAL_ITEM_2},
        {"serialItem3", PRNIF_SEL_SERIAL_ITEM_3},
        {"serialItem4", PRNIF_SEL_SERIAL_ITEM_4},
        {"btItem0", PRNIF_SEL_BT_ITEM_0},
        {"btItem1", PRNIF_SEL_BT_ITEM_1},
        {"btItemA", PRNIF_SEL_BT_ITEM_A},
        {"btItemB", PRNIF_SEL_BT_ITEM_B},
    };
    for (const auto& item : items) {
        // Copied because the lambda below is kept in the table, while the items array ends with
        // this function.
        const uint32_t mask = item.mask;
        table.push_back({item.name,
                         [mask](ScenarioHost& host) {
                             PrepareInterfaceSettingsRead(host);
                             // Must come after the preparation, which selects all twelve items.
                             host.records.settings.selectMask = mask;
                         },
                         [](PrnifHandle handle, ScenarioHost& host) {
                             return GetCommunicationInterfaceSetting(handle, &host.records.settings, 1);
                         },
                         ExpectInterfaceSettingsRead});
    }
    // Setters that go through setting mode need the enter command answered; without it they would
    // fail before reaching their own command.
    table.push_back({"SetInterfaceSelectionSetting", PrepareSettingMode,
                     [](PrnifHandle handle, ScenarioHost&) { return SetInterfaceSelectionSetting(handle, 0x0102); },
                     ExpectUnchanged});
    table.push_back({"SetIFUSBClassSetting", PrepareSettingMode,
                     [](PrnifHandle handle, ScenarioHost&) { return SetIFUSBClassSetting(handle, 1, &kSelection); },
                     ExpectUnchanged});
    table.push_back(
        {"SetIFSirialBaudrateSetting", PrepareSettingMode,
         [](PrnifHandle handle, ScenarioHost&) { return SetIFSirialBaudrateSetting(handle, 115200, &kSelection); },
         ExpectUnchanged});
    table.push_back(
        {"SetIFSerialSettings",
         [](ScenarioHost& host) {
             PrepareWritableRecord(host);
             // The preparation fills every writable field but sets no mask, so the scenario
             // chooses the items here.
             host.records.settings.selectMask =
                 PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_2 | PRNIF_SEL_SERIAL_ITEM_3 | PRNIF_SEL_SERIAL_ITEM_4;
         },
         [](PrnifHandle handle, ScenarioHost& host) { return SetIFSerialSettings(handle, &host.records.settings); },
         ExpectUnchanged});
    table.push_back(
        {"SetIFBTSettings",
         [](ScenarioHost& host) {
             PrepareWritableRecord(host);
             host.records.settings.selectMask = PRNIF_SEL_BT_ITEM_I | PRNIF_SEL_BT_ITEM_1 | PRNIF_SEL_BT_ITEM_A |
                                                PRNIF_SEL_BT_ITEM_B | PRNIF_SEL_CUSTOM_VALUE_10;
         },
         [](PrnifHandle handle, ScenarioHost& host) { return SetIFBTSettings(handle, &host.records.settings); },
         ExpectUnchanged});
    table.push_back({"StartSettingMode", PrepareSettingMode,
                     [](PrnifHandle handle, ScenarioHost&) { return StartSettingMode(handle); }, ExpectUnchanged});
    // The acknowledgement is split over three reads, 41, then 37 20, then 00, with a stray byte in
    // front. It can be found only in the joined reply, so a failure may also strike between the
    // pieces.
    table.push_back({"StartSettingMode, acknowledgement in pieces",
                     [](ScenarioHost& host) {
                         host.printer.AnswerInPieces(Command<CKVCustumValue>(40), {{0x41}, {0x37, 0x20}, {0x00}});
                     },
                     [](PrnifHandle handle, ScenarioHost&) { return StartSettingMode(handle); }, ExpectUnchanged});
    table.push_back({"ExitSettingMode", PrepareNothing,
                     [](PrnifHandle handle, ScenarioHost&) { return ExitSettingMode(handle); }, ExpectUnchanged});
    table.push_back({"RealtimeModeChange",
                     [](ScenarioHost& host) {
                         // A stray 0x41 comes before the real reply, so this call too has to find
                         // its answer inside the received bytes.
                         host.printer.Answer(kModeChange0, {{0x41, 0x37, 0x20, 0x5C, 0x30, 0x00}});
                     },
                     [](PrnifHandle handle, ScenarioHost&) { return RealtimeModeChange(handle, 0); }, ExpectUnchanged});
    table.push_back({"GetBluetoothSecurtySettings", PrepareSecurityRead,
                     [](PrnifHandle handle, ScenarioHost& host) {
                         return GetBluetoothSecurtySettings(handle, &host.records.security);
                     },
                     ExpectSecurityRead});
    // The security record is not prepared, so the call writes the fill pattern; it must come back
    // unchanged.
    table.push_back({"SetBluetoothSecurtySettings", PrepareNothing,
                     [](PrnifHandle handle, ScenarioHost& host) {
                         return SetBluetoothSecurtySettings(handle, &host.records.security);
                     },
                     ExpectUnchanged});
    // A failed build must leave both the output buffer and its length alone, unlike the raw item
    // read further down, which clears the buffer.
    table.push_back({"GetCommand", PrepareNothing,
                     [](PrnifHandle handle, ScenarioHost& host) {
                         static const uint8_t payload[] = {0x58, 0x59};
                         return GetCommand(handle, 13, 0x31, payload, sizeof(payload), host.records.output,
                                           sizeof(host.records.output), &host.records.outputLength);
                     },
                     ExpectUnchanged});
    // The capacity of 12 is the length of the mode change command spelt out in kModeChange0.
    table.push_back({"GetRealtimeModeChangeCommand", PrepareNothing,
                     [](PrnifHandle handle, ScenarioHost& host) {
                         return GetRealtimeModeChangeCommand(handle, 18, host.records.output, 12,
                                                             &host.records.outputLength);
                     },
                     ExpectUnchanged});
    table.push_back({"GetBluetoothIFSetting",
                     [](ScenarioHost& host) {
                         // The last byte of the query is the item asked for and must equal the
                         // item passed to the call below, or the double has no answer to it.
                         Bytes query{0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x31};
                         host.printer.Answer(query, {Text(0x37, 0x4A, 0x31, "abc")});
                     },
                     [](PrnifHandle handle, ScenarioHost& host) {
                         return GetBluetoothIFSetting(handle, 0x31, host.records.output, 8, &host.records.outputLength);
                     },
                     ExpectRawReadFailed});
    table.push_back({"GetBluetoothIFSetting item A",
                     [](ScenarioHost& host) {
                         Bytes query{0x1D, 0x28, 0x45, 0x02, 0x00, 0x0E, 0x41};
                         // Item A is answered with the 0x7A header, as in the interface read, and
                         // 0x40 marks this as its only part.
                         host.printer.Answer(query, {Bytes{0x37, 0x7A, 0x40, 0x41, 'a', 0x00}});
                     },
                     [](PrnifHandle handle, ScenarioHost& host) {
                         return GetBluetoothIFSetting(handle, 0x41, host.records.output, 8, &host.records.outputLength);
                     },
                     ExpectRawReadFailed, true});
    table.push_back({"SetBluetoothIFSetting", PrepareNothing,
                     [](PrnifHandle handle, ScenarioHost&) {
                         static const uint8_t data[] = {0x58, 0x59};
                         return SetBluetoothIFSetting(handle, 0x31, data, sizeof(data));
                     },
                     ExpectUnchanged});
    return table;
}

} // namespace

// Built once, on the first call. Callers fetch the table before a run starts the watch, so its own
// allocations are neither counted nor made to fail.
const std::vector<ExportScenario>& ExportScenarios() {
    static const std::vector<ExportScenario> table = BuildScenarios();
    return table;
}

// Runs a scenario twice on one handle, first with the injected fault and then without. The first
// run gives the result and the records to check, the second proves that the handle still works and
// supplies the values a successful call brings.
Outcome RunScenario(const ExportScenario& scenario, const Injection& injection) {
    // Created before the watch starts, so it does not count as an allocation of the library. It
    // must outlive the handle, which uses its printer, pauses and progress recorder.
    auto host = std::make_unique<ScenarioHost>();
    Outcome outcome;
    // The order matters: the preparation overwrites parts of the pattern, and the snapshot taken
    // after it must hold what the call will really find.
    FillPattern(host->records);
    scenario.prepare(*host);
    host->before = host->records;
    outcome.before = host->records;

    PrnifHandle handle = Initialize(&host->printer);
    if (handle == nullptr) {
        ADD_FAILURE() << "Initialize failed outside any injection";
        return outcome;
    }
    // Sends the engine's pauses to the host's own counter; it has to be in place before the call
    // starts polling.
    EngineFromHandle(handle)->pauseSeam = host->pauses.Seam();
    EXPECT_EQ(RegisterCallback(handle, &HostProgress::Callback, &host->progress), PRNIF_OK);
    // The faults are armed only after the setup, so Initialize and RegisterCallback cannot run
    // into them. A value of 0 means no fault.
    host->printer.throwAt = injection.throwAtHostCall;
    host->printer.throwKind = injection.kind;
    host->progress.throwAt = injection.throwAtProgress;
    host->progress.throwKind = injection.kind;

    // Started last, so allocation 1 is the first one made by the exported call and not one of the
    // setup.
    StartWatch(injection.failAllocationAt, injection.persistent);
    outcome.result = scenario.call(handle, *host);
    {
        // Takes the rest of this block out of the watch. In persistent mode every later allocation
        // would fail, so the second run could never succeed, and the copies made here would blur
        // the counts.
        Unwatched unwatched;
        // Everything about the broken run must be saved before the second run overwrites the
        // records and the counters.
        outcome.after = host->records;
        outcome.hostCalls = host->printer.calls;
        outcome.reports = host->progress.points.size();
        // Tells whether the armed fault was reached: with throwAtHostCall 3, a run that made only
        // two host calls never met it and counts as not thrown.
        outcome.thrown = (injection.throwAtHostCall != 0 && host->printer.calls >= injection.throwAtHostCall) ||
                         (injection.throwAtProgress != 0 && outcome.reports >= injection.throwAtProgress);
        // The same call on the same handle, nothing broken: a failure must not
        // have left the engine in a state that spoils the next call.
        host->printer.Reset();
        host->progress.points.clear();
        // Disarmed as well as cleared, since the second run starts counting its reports from the
        // beginning and would meet the same fault again.
        host->progress.throwAt = 0;
        // Brings back the prepared input, selection mask included, so the second call really is
        // the same as the first.
        host->records = host->before;
        outcome.retried = scenario.call(handle, *host);
        // The reference for the checks: the records as an unbroken call leaves them.
        outcome.succeeded = host->records;
    }
    // Finalize runs before the watch stops, so that what the engine still held from the call is
    // released first. Blocks still live after it are leaks.
    Finalize(&handle);
    outcome.watch = StopWatch();
    return outcome;
}

} // namespace faults
