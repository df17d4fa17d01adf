// The settings module against the simulated printer in this process, through
// the shared library: export and apply copy a printer, a second apply and
// check mode send no setting command, and with a fault or an interruption in
// the middle every item's report matches what the printer really holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/apply.h"
#include "core/apply_report.h"
#include "settings/export_document.h"
#include "settings/settings_file.h"
#include "sim/simulated_printer.h"

using namespace prnif::settings;
using namespace prnif::core;
using prnif::sim::CSimulatedPrinter;
using prnif::sim::PrinterState;
using prnif::sim::SimOptions;
using json = nlohmann::json;

namespace {

// What the printer holds for `item`, in the core's terms.
Value StateValue(const PrinterState& state, const ItemRow& item) {
    if (item.kind == ValueKind::Text) {
        return prnif::sim::ItemText(state, item.code);
    }
    if (item.kind == ValueKind::Byte) {
        const std::string text = prnif::sim::ItemText(state, item.code);
        return int64_t{text.empty() ? 0 : static_cast<unsigned char>(text[0])};
    }
    switch (item.selectBit) {
    case PRNIF_SEL_CUSTOM_VALUE_10:
        return int64_t{state.interfaceSelection};
    case PRNIF_SEL_USB_CLASS:
        return int64_t{state.usbClass};
    case PRNIF_SEL_BAUD_RATE:
        return int64_t{state.baudRate};
    default: // a serial item: "serial-item-N"
        return int64_t{state.serialItems.at(static_cast<uint8_t>(item.name[std::string("serial-item-").size()] - '0'))};
    }
}

// How many items of `record` a write takes.
size_t Writable(Record record) {
    const std::vector<const ItemRow*> rows = WriteOrder();
    return static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [record](const ItemRow* row) { return row->record == record; }));
}

// A printer unlike the default one in every writable item, with texts that
// need the exact forms: item B with a comma and separators, item 1 not UTF-8.
PrinterState SourceState() {
    PrinterState state = prnif::sim::DefaultState();
    state.interfaceSelection = 0x0103;
    state.usbClass = 4;
    state.baudRate = 115200;
    // Every serial item the printer knows, then 2 to 4 as the tests below name them.
    for (auto& [number, value] : state.serialItems) {
        value = static_cast<uint8_t>(0x40 + number);
    }
    state.serialItems[2] = 9;
    state.serialItems[3] = 0xFE;
    state.serialItems[4] = 7;
    prnif::sim::SetItemText(state, 'I', "7");
    prnif::sim::SetItemText(state, '1', "Caf\xE9 \xFF\x01");
    prnif::sim::SetItemText(state, 'A', "item A, copied: long enough to travel in three parts of 32");
    prnif::sim::SetItemText(state, 'B', "x,y\x1Fz\x1F\\");
    const char secrets[] = "ABCDEFG";
    for (int i = 0; i < 7; ++i) {
        prnif::sim::SetItemText(state, static_cast<uint8_t>('R' + i), std::string(1, secrets[i]));
    }
    return state;
}

// A printer link over the in-process printer, stopped by `stop` when given.
LinkOptions Options(const std::atomic<bool>* stop = nullptr) {
    LinkOptions options;
    options.stop = stop;
    return options;
}

json Export(CSimulatedPrinter& printer, bool secrets) {
    CPrinterLink link(&printer, "sim", Options());
    const PrinterReading reading = ReadItems(link, ExportItems(secrets));
    EXPECT_TRUE(reading.failures.empty());
    return json::parse(ExportDocument(reading, {"prnif test", "sim", "2026-01-01T00:00:00Z"}).dump());
}

SettingsFile FileOf(const json& document) {
    LoadResult loaded = ParseSettingsJson(document);
    EXPECT_TRUE(loaded.file.has_value()) << DescribeProblems(loaded.problems);
    return loaded.file ? *loaded.file : SettingsFile{};
}

ApplyReport Apply(CSimulatedPrinter& printer, const SettingsFile& file, ApplyOptions options = {},
                  const std::atomic<bool>* stop = nullptr) {
    CPrinterLink link(&printer, "sim", Options(stop));
    return prnif::core::Apply(link, file.items, options);
}

bool SentSettingCommand(const CSimulatedPrinter& printer) {
    for (const std::string& line : printer.LogLines()) {
        if (line.find("<- enter user setting mode") == 0 || line.find("<- set ") == 0 ||
            line.find("<- customized-value write") == 0) {
            return true;
        }
    }
    return false;
}

std::string Log(const CSimulatedPrinter& printer) {
    std::string text;
    for (const std::string& line : printer.LogLines()) {
        text += "  " + line + "\n";
    }
    return text;
}

// Every item's report agrees with the printer's state.
void ExpectReportMatchesPrinter(const ApplyReport& report, const PrinterState& state) {
    for (const ItemResult& result : report.items) {
        const std::string name = result.row->name;
        const Value held = StateValue(state, *result.row);
        if (result.outcome != Outcome::Failed) {
            EXPECT_EQ(held, *result.after) << name;
        } else if (result.after) {
            EXPECT_EQ(held, *result.after) << name << ": " << result.message;
        } else {
            // Unknown after a failed read-back: the report says it was written.
            EXPECT_TRUE(result.written) << name << ": " << result.message;
        }
        if (!result.written && result.before) {
            EXPECT_EQ(held, *result.before) << name << " was not written but changed";
        }
    }
}

TEST(SettingsApply, ExportThenApplyCopiesThePrinterExactly) {
    CSimulatedPrinter source(SourceState());
    const json exported = Export(source, true);
    CSimulatedPrinter target;
    const ApplyReport report = Apply(target, FileOf(exported));
    EXPECT_FALSE(report.Failed()) << ReportJson(report, true).dump(2);
    for (const ItemResult& result : report.items) {
        EXPECT_EQ(result.outcome, Outcome::Changed) << result.row->name;
        EXPECT_EQ(*result.after, StateValue(SourceState(), *result.row)) << result.row->name;
    }
    EXPECT_FALSE(target.State().userSettingMode);

    json again = Export(target, true);
    json expected = exported;
    again.erase("readOnly");
    expected.erase("readOnly");
    EXPECT_EQ(again, expected);
    EXPECT_EQ(prnif::sim::ItemText(target.State(), 'B'), "x,y\x1Fz\x1F\\");
}

TEST(SettingsApply, ASecondApplyChangesNothingAndSendsNoSettingCommand) {
    CSimulatedPrinter source(SourceState());
    const SettingsFile file = FileOf(Export(source, true));
    CSimulatedPrinter target;
    ASSERT_FALSE(Apply(target, file).Failed());
    target.ClearLog();
    const ApplyReport second = Apply(target, file);
    EXPECT_FALSE(second.Changed());
    EXPECT_FALSE(second.Failed());
    for (const ItemResult& result : second.items) {
        EXPECT_EQ(result.outcome, Outcome::Unchanged);
        EXPECT_FALSE(result.written);
    }
    EXPECT_FALSE(SentSettingCommand(target)) << Log(target);
}

TEST(SettingsApply, CheckModeReportsTheDifferencesAndSendsNoSettingCommand) {
    CSimulatedPrinter source(SourceState());
    const SettingsFile file = FileOf(Export(source, false));
    CSimulatedPrinter target;
    ApplyOptions options;
    options.check = true;
    const ApplyReport report = Apply(target, file, options);
    EXPECT_TRUE(report.Changed());
    EXPECT_FALSE(report.Failed());
    EXPECT_FALSE(SentSettingCommand(target)) << Log(target);
    EXPECT_EQ(target.State(), prnif::sim::DefaultState());
    const json differences = DifferencesJson(report, false);
    EXPECT_EQ(differences["changed"], true);
    EXPECT_EQ(differences["items"].size(), Writable(Record::Interface)); // every interface item differs
    EXPECT_EQ(differences["items"][0], json({{"item", "serial-item-2"}, {"before", 1}, {"after", 9}}));
}

TEST(SettingsApply, OnlyTheItemsTheFileNamesAreReadAndWritten) {
    CSimulatedPrinter target;
    const SettingsFile file = FileOf({{"format", "prnif-settings"},
                                      {"version", 1},
                                      {"items", {{"baud-rate", 9600}, {"bt-item-1", "Till 2"}}},
                                      {"bluetoothSecurity", {{"T", "0x09"}}}});
    const ApplyReport report = Apply(target, file);
    ASSERT_EQ(report.items.size(), 3u);
    EXPECT_FALSE(report.Failed()) << ReportJson(report, true).dump(2);
    PrinterState expected = prnif::sim::DefaultState();
    expected.baudRate = 9600;
    prnif::sim::SetItemText(expected, '1', "Till 2");
    prnif::sim::SetItemText(expected, 'T', "\x09");
    EXPECT_EQ(target.State(), expected);
    EXPECT_EQ(
        ReportJson(report, false)["items"][1],
        json({{"item", "bt-security-t"}, {"status", "changed"}, {"before", "**"}, {"after", "**"}, {"written", true}}));
}

// An empty value (what an export of a printer holding nothing there writes)
// can never be written: in a check and in a real run it is no change and no
// difference, nothing is sent for it, and the report says why.
TEST(SettingsApply, AnEmptyValueCannotBeWrittenIsNoDifferenceAndNothingIsSentForIt) {
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "check" : "apply");
        CSimulatedPrinter target;
        const SettingsFile file = FileOf({{"format", "prnif-settings"},
                                          {"version", 1},
                                          {"items", {{"bt-item-1", ""}, {"bt-item-i", ""}, {"serial-item-2", 5}}}});
        ApplyOptions options;
        options.check = check;
        const ApplyReport report = Apply(target, file, options);
        ASSERT_EQ(report.items.size(), 3u);
        EXPECT_EQ(report.items[0].outcome, Outcome::Changed); // serial-item-2, written first
        for (size_t i = 1; i < 3; ++i) {
            const ItemResult& result = report.items[i];
            EXPECT_EQ(result.outcome, Outcome::Unchanged) << result.row->name;
            EXPECT_EQ(result.message, "cannot be written: empty (the printer cannot be given an empty value)");
            EXPECT_FALSE(result.written);
            EXPECT_EQ(result.after, result.before) << result.row->name;
        }
        EXPECT_FALSE(report.Failed()) << ReportJson(report, false).dump(2);
        EXPECT_EQ(prnif::sim::ItemText(target.State(), '1'), "Simulated Printer");
        EXPECT_EQ(prnif::sim::ItemText(target.State(), 'I'), "1");
        EXPECT_FALSE(target.State().userSettingMode);
        const json differences = DifferencesJson(report, false);
        ASSERT_EQ(differences["items"].size(), 1u);
        EXPECT_EQ(differences["items"][0]["item"], "serial-item-2");
        EXPECT_EQ(differences["cannotBeWritten"][1], // after bt-item-i, in write order
                  json({{"item", "bt-item-1"},
                        {"before", "Simulated Printer"},
                        {"after", ""},
                        {"message", "cannot be written: empty (the printer cannot be given an empty value)"}}));
        EXPECT_EQ(ReportJson(report, false)["items"][1]["status"], "unchanged");
    }
    // Such items alone: nothing to change and nothing that differs.
    CSimulatedPrinter target;
    ApplyOptions options;
    options.check = true;
    const ApplyReport only =
        Apply(target, FileOf({{"format", "prnif-settings"}, {"version", 1}, {"items", {{"bt-item-1", ""}}}}), options);
    EXPECT_FALSE(only.Changed());
    EXPECT_FALSE(only.Failed());
    EXPECT_EQ(DifferencesJson(only, false)["changed"], false);
    EXPECT_TRUE(DifferencesJson(only, false)["items"].empty());
}

// A fault that starts when the apply reaches one item's write.
struct MidApplyFault {
    const char* name;
    const char* atItem;
    void (*change)(SimOptions&);
    bool linkLost; // the printer may stay in user setting mode
};

} // namespace
namespace prnif::core {
void PrintTo(Outcome outcome, std::ostream* out) {
    *out << OutcomeName(outcome);
}
} // namespace prnif::core
namespace {

void PrintTo(const MidApplyFault& fault, std::ostream* out) {
    *out << fault.name;
}

class MidApplyFaultTest : public ::testing::TestWithParam<MidApplyFault> {};

TEST_P(MidApplyFaultTest, TheReportMatchesWhatThePrinterHolds) {
    const MidApplyFault& fault = GetParam();
    CSimulatedPrinter source(SourceState());
    const SettingsFile file = FileOf(Export(source, false));
    CSimulatedPrinter target;
    bool triggered = false;
    ApplyOptions options;
    options.progress = [&](const ProgressEvent& event) {
        if (!triggered && std::string(event.phase) == "write" && event.item == fault.atItem) {
            SimOptions changed = target.Options();
            fault.change(changed);
            target.SetOptions(changed);
            triggered = true;
        }
    };
    const ApplyReport report = Apply(target, file, options);
    ASSERT_TRUE(triggered);
    EXPECT_TRUE(report.Failed());
    const PrinterState state = target.State();
    ExpectReportMatchesPrinter(report, state);
    // The items written before the fault are in place and reported so.
    for (const ItemResult& result : report.items) {
        if (std::string(result.row->name) == fault.atItem) {
            break;
        }
        EXPECT_EQ(result.outcome, Outcome::Changed) << result.row->name;
    }
    if (!fault.linkLost) {
        EXPECT_FALSE(state.userSettingMode) << Log(target);
    } else {
        EXPECT_FALSE(report.failure.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MidApplyFaultTest,
    ::testing::Values(
        // Six busy answers use up the write's five retries (2.5 s of pauses).
        MidApplyFault{"busy", "bt-item-1", [](SimOptions& o) { o.busyWrites = 6; }, false},
        // Taken and applied, never answered: the read-backs and the last
        // item's own entry into the mode get no reply.
        MidApplyFault{"silent", "baud-rate", [](SimOptions& o) { o.silent = true; }, false},
        MidApplyFault{"disconnect", "bt-item-a", [](SimOptions& o) { o.disconnectAfterWrites = 1; }, true}),
    [](const ::testing::TestParamInfo<MidApplyFault>& info) { return std::string(info.param.name); });

// Interrupted before each write in turn: the mode is left, the items before
// the interruption are written, none after it.
TEST(SettingsApply, AnInterruptionAtAnyPointLeavesTheModeAndSaysWhatWasWritten) {
    CSimulatedPrinter source(SourceState());
    const SettingsFile file = FileOf(Export(source, true));
    // The interface items one by one, the security items together.
    const size_t steps = Writable(Record::Interface) + 1;
    const std::vector<const ItemRow*> order = WriteOrder();
    const size_t before = static_cast<size_t>(
        std::find_if(order.begin(), order.end(), [](const ItemRow* row) { return row->record == Record::Security; }) -
        order.begin());
    const size_t security = Writable(Record::Security);
    for (size_t stopAt = 0; stopAt <= steps; ++stopAt) {
        CSimulatedPrinter target;
        std::atomic<bool> stop{false};
        size_t writes = 0;
        ApplyOptions options;
        options.progress = [&](const ProgressEvent& event) {
            if (std::string(event.phase) == "write" && ++writes > stopAt) {
                stop = true;
            }
        };
        const ApplyReport report = Apply(target, file, options, &stop);
        const PrinterState state = target.State();
        EXPECT_FALSE(state.userSettingMode) << "stopped at " << stopAt;
        EXPECT_EQ(report.interrupted, stopAt < steps) << "stopped at " << stopAt;
        ExpectReportMatchesPrinter(report, state);
        size_t changed = 0;
        for (const ItemResult& result : report.items) {
            changed += result.outcome == Outcome::Changed ? 1 : 0;
            if (result.outcome == Outcome::Failed) {
                EXPECT_EQ(result.message, "not written: interrupted");
            }
        }
        EXPECT_EQ(changed, stopAt <= before ? stopAt : stopAt + security - 1) << "stopped at " << stopAt;
    }
}

// `written` says whether the item's own setting command may have reached the
// printer: not when only the entry into the mode, the opening command or the
// read before a record write went out. The fault starts at the item's write.
struct WrittenCase {
    const char* name;
    json items;
    const char* atItem;
    void (*change)(SimOptions&);
    bool written;
};

TEST(SettingsApply, WrittenOnlyWhenTheItemsOwnCommandMayHaveGoneOut) {
    const WrittenCase cases[] = {
        // The selection's own transaction: its entry is never acknowledged.
        {"selection, entry unanswered",
         {{"interface-selection", 0x0103}},
         "interface-selection",
         [](SimOptions& o) { o.silent = true; },
         false},
        // Opening, entry, the selection's command: then the line drops.
        {"selection, line lost after its command",
         {{"interface-selection", 0x0103}},
         "interface-selection",
         [](SimOptions& o) { o.disconnectAfterWrites = 3; },
         true},
        // Opening, entry: the line drops before the selection's command.
        {"selection, line lost after the entry",
         {{"interface-selection", 0x0103}},
         "interface-selection",
         [](SimOptions& o) { o.disconnectAfterWrites = 2; },
         false},
        // The security record is read before it is written back: no answer, no write.
        {"security, record read unanswered", json::object(), "bluetooth security items",
         [](SimOptions& o) { o.silent = true; }, false},
        {"bt-item-1, line lost after the opening",
         {{"bt-item-1", "Till 9"}},
         "bt-item-1",
         [](SimOptions& o) { o.disconnectAfterWrites = 1; },
         false},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        json document = {{"format", "prnif-settings"}, {"version", 1}, {"items", c.items}};
        if (std::string(c.atItem) == "bluetooth security items") {
            document["bluetoothSecurity"] = {{"T", "9"}};
        }
        CSimulatedPrinter target;
        ApplyOptions options;
        bool triggered = false;
        options.progress = [&](const ProgressEvent& event) {
            if (!triggered && std::string(event.phase) == "write" && event.item == c.atItem) {
                SimOptions changed = target.Options();
                c.change(changed);
                target.SetOptions(changed);
                triggered = true;
            }
        };
        CPrinterLink link(&target, "sim", [] {
            LinkOptions o = Options();
            o.replyTimeoutMs = 100;
            return o;
        }());
        const ApplyReport report = prnif::core::Apply(link, FileOf(document).items, options);
        ASSERT_TRUE(triggered);
        ASSERT_EQ(report.items.size(), 1u);
        const ItemResult& result = report.items[0];
        EXPECT_EQ(result.outcome, Outcome::Failed) << result.message;
        EXPECT_EQ(result.written, c.written) << result.message;
        EXPECT_EQ(ReportJson(report, false)["items"][0]["written"], c.written);
        ExpectReportMatchesPrinter(report, target.State());
        if (!c.written) {
            // Not written: the printer holds what it held, and the report knows it.
            EXPECT_EQ(result.after, result.before) << result.message;
            EXPECT_EQ(StateValue(target.State(), *result.row), StateValue(prnif::sim::DefaultState(), *result.row))
                << Log(target);
        }
    }
}

// A stop that comes after the last write stops nothing: the apply is complete,
// not interrupted, the mode is left, and a note says when the stop came.
TEST(SettingsApply, AStopAfterTheLastWriteIsReportedAsCompleteWithANote) {
    struct StopCase {
        const char* name;
        bool atLastReadBack; // else at the leave of the mode
    };
    for (const StopCase c : {StopCase{"during the last read-back", true}, StopCase{"at the leave", false}}) {
        SCOPED_TRACE(c.name);
        CSimulatedPrinter source(SourceState());
        const SettingsFile file = FileOf(Export(source, true));
        CSimulatedPrinter target;
        std::atomic<bool> stop{false};
        ApplyOptions options;
        options.progress = [&](const ProgressEvent& event) {
            if (c.atLastReadBack && std::string(event.phase) == "verify" && event.item == "interface-selection") {
                stop = true;
            }
        };
        options.sessionStep = [&](const std::string& label, int, int) {
            if (!c.atLastReadBack && label == "leaving setting mode") {
                stop = true;
            }
        };
        const ApplyReport report = Apply(target, file, options, &stop);
        ASSERT_TRUE(stop.load());
        EXPECT_FALSE(report.interrupted);
        EXPECT_FALSE(report.Failed()) << ReportJson(report, false).dump(2);
        EXPECT_EQ(report.session->code, 0);
        for (const ItemResult& result : report.items) {
            EXPECT_EQ(result.outcome, Outcome::Changed) << result.row->name << ": " << result.message;
        }
        EXPECT_FALSE(target.State().userSettingMode) << Log(target);
        const json shown = ReportJson(report, false);
        EXPECT_EQ(shown["interrupted"], false);
        EXPECT_THAT(shown.value("note", ""), ::testing::HasSubstr("came after the last write: it stopped nothing"));
    }
}

// A printer that falls silent mid-apply: after two exchanges in a row without
// an answer nothing more is written, the mode is left, and the rest is
// reported not written with the reason.
TEST(SettingsApply, TwoUnansweredExchangesInARowEndTheWrites) {
    const SettingsFile file = FileOf({{"format", "prnif-settings"},
                                      {"version", 1},
                                      {"items",
                                       {{"serial-item-2", 9},
                                        {"serial-item-3", 8},
                                        {"serial-item-4", 7},
                                        {"bt-item-1", "Till 2"},
                                        {"usb-class", 4},
                                        {"baud-rate", 9600}}}});
    SimOptions silentLater;
    // Six reads, the entry into the mode and serial item 2's read-back.
    silentLater.silentAfterReplies = 8;
    CSimulatedPrinter target(prnif::sim::DefaultState(), silentLater);
    LinkOptions options = Options();
    options.replyTimeoutMs = 100;
    CPrinterLink link(&target, "sim", options);
    const ApplyReport report = prnif::core::Apply(link, file.items);

    ASSERT_EQ(report.items.size(), 6u);
    EXPECT_EQ(report.items[0].outcome, Outcome::Changed);
    for (size_t i = 1; i < 3; ++i) { // written, then no answer to their read-backs
        EXPECT_TRUE(report.items[i].written) << report.items[i].row->name;
        EXPECT_THAT(report.items[i].message, ::testing::HasSubstr("reading it back failed"));
    }
    for (size_t i = 3; i < 6; ++i) {
        const ItemResult& result = report.items[i];
        EXPECT_EQ(result.outcome, Outcome::Failed) << result.row->name;
        EXPECT_FALSE(result.written) << result.row->name;
        EXPECT_THAT(result.message, ::testing::HasSubstr("not written: the printer stopped answering"));
    }
    EXPECT_THAT(report.failure, ::testing::HasSubstr("no answer to the last 2 exchanges"));
    EXPECT_EQ(report.session->code, kExitPartialWrite);
    size_t unanswered = 0;
    bool settingAfterSilence = false;
    for (const std::string& line : target.LogLines()) {
        unanswered += line.find("~~ silent: no reply") == 0 ? 1 : 0;
        settingAfterSilence = settingAfterSilence || (unanswered >= 2 && line.find("<- set ") == 0 &&
                                                      line.find("serial") == std::string::npos);
    }
    EXPECT_EQ(unanswered, 2u) << Log(target);
    EXPECT_FALSE(settingAfterSilence) << Log(target);
    // The silent printer still took the leave.
    EXPECT_FALSE(target.State().userSettingMode) << Log(target);
    PrinterState expected = prnif::sim::DefaultState();
    expected.serialItems[2] = 9;
    expected.serialItems[3] = 8;
    expected.serialItems[4] = 7;
    EXPECT_EQ(target.State(), expected) << Log(target);
}

} // namespace

namespace {

// The in-process printer, with a stop request made the moment it has taken
// write number `stopAfter`.
class CStopAfterWrite : public CHostTransport {
public:
    CStopAfterWrite(CSimulatedPrinter& inner, std::atomic<bool>& stop, int stopAfter)
        : inner(inner), stop(stop), left(stopAfter) {}
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override {
        return inner.Read(buffer, capacity, count, timeout);
    }
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override {
        const uint32_t status = inner.Write(data, size, count, timeout);
        if (--left == 0) {
            stop = true;
        }
        return status;
    }
    uint32_t GetStatus() override { return inner.GetStatus(); }
    uint32_t Purge() override { return inner.Purge(); }

private:
    CSimulatedPrinter& inner;
    std::atomic<bool>& stop;
    int left;
};

} // namespace

// A stop that comes after some of the security items' commands went out: the
// items sent count as written, as the tool's `bt-security set` (which reads
// nothing back) reports them.
TEST(SettingsApply, AStopInsideTheSecurityWriteCountsTheItemsAlreadySent) {
    // The enter and the reads of Q to X are the first nine writes; R and S follow.
    CSimulatedPrinter printer;
    std::atomic<bool> stop{false};
    CStopAfterWrite line(printer, stop, 11);
    CPrinterLink link(&line, "sim", Options(&stop));
    DesiredItems wanted;
    for (const char* name : {"bt-security-r", "bt-security-s", "bt-security-x"}) {
        wanted.push_back({FindItem(name), Value{int64_t{'7'}}});
    }
    ApplyOptions options;
    options.compare = false;
    options.verify = false;
    const ApplyReport report = prnif::core::Apply(link, wanted, options);
    ASSERT_TRUE(report.session.has_value());
    EXPECT_TRUE(report.session->interrupted);
    const auto& items = report.session->items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].state, ItemState::Written);
    EXPECT_EQ(items[1].state, ItemState::Written);
    EXPECT_EQ(items[2].state, ItemState::NotWritten);
    EXPECT_THAT(items[2].why, ::testing::HasSubstr("before it was sent"));
    const PrinterState state = printer.State();
    EXPECT_EQ(prnif::sim::ItemText(state, 'R'), "7");
    EXPECT_EQ(prnif::sim::ItemText(state, 'S'), "7");
    EXPECT_EQ(prnif::sim::ItemText(state, 'X'), "5");
    EXPECT_FALSE(state.userSettingMode);
}
