// The host catalogue has exactly one row for every item row of the library,
// with the same field, bit and item code, and a write through the export the
// library's row writes it with; and, against the simulated printer, every row
// reads what the printer holds and writes exactly what was given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>

#include "core/apply.h"
#include "core/item_catalogue.h"
#include "core/item_io.h"
#include "core/printer_link.h"
#include "item_cases.h"
#include "items/item_table.h"
#include "sim/simulated_printer.h"

namespace core = prnif::core;

namespace {

// The export that writes a library row's item, in the host's terms.
core::WriteVia ExpectedWrite(const ::ItemRow& row, bool security) {
    switch (row.writeForm) {
    case WriteForm::kBaudRate:
    case WriteForm::kSerialByte:
        return core::WriteVia::Serial;
    case WriteForm::kBluetoothText:
        return core::WriteVia::Bluetooth;
    case WriteForm::kSelection:
        return core::WriteVia::InterfaceSelection;
    case WriteForm::kSecurityByte:
        return core::WriteVia::Security;
    case WriteForm::kNone:
        // The USB class has a setter of its own and no write form in its record's rows.
        return !security && row.bit == PRNIF_SEL_USB_CLASS ? core::WriteVia::UsbClass : core::WriteVia::None;
    }
    return core::WriteVia::None;
}

void ExpectOneHostRowEach(std::span<const ::ItemRow> library, core::Record record) {
    const bool security = record == core::Record::Security;
    const std::vector<const core::ItemRow*> hostRows = core::RecordItems(record);
    EXPECT_EQ(hostRows.size(), library.size());
    for (const ::ItemRow& row : library) {
        std::vector<const core::ItemRow*> matches;
        for (const core::ItemRow* host : hostRows) {
            if (security ? host->code == row.item : host->selectBit == row.bit) {
                matches.push_back(host);
            }
        }
        ASSERT_EQ(matches.size(), 1u) << "library row of bit " << row.bit << ", item " << int{row.item};
        const core::ItemRow& host = *matches.front();
        SCOPED_TRACE(host.name);
        EXPECT_EQ(host.offset, row.offset);
        // A text's read copies at most its field; the host keeps the whole field.
        EXPECT_GE(host.size, row.size);
        if (row.readForm == ReadForm::kText || row.readForm == ReadForm::kTextParts) {
            EXPECT_EQ(host.code, row.item);
        }
        EXPECT_EQ(host.separatedText, row.commaSeparated);
        EXPECT_EQ(host.write, ExpectedWrite(row, security));
        if (row.readForm == ReadForm::kNumber || row.readForm == ReadForm::kCustomValue) {
            EXPECT_LE(host.high, static_cast<int64_t>(row.valueLimit));
        }
    }
}

TEST(ItemCatalogue, EveryLibraryRowHasExactlyOneHostRow) {
    ExpectOneHostRowEach(kRecordItems, core::Record::Interface);
    ExpectOneHostRowEach(kSecurityItems, core::Record::Security);
    EXPECT_EQ(core::Catalogue().size(), std::size(kRecordItems) + std::size(kSecurityItems));
}

TEST(ItemCatalogue, NamesAndFileKeysAreUniqueAndFound) {
    std::set<std::string> names;
    std::set<std::pair<core::FileSection, std::string>> keys;
    for (const core::ItemRow& row : core::Catalogue()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(keys.insert({row.section, row.fileKey}).second) << row.name;
        EXPECT_EQ(core::FindItem(row.name), &row);
        EXPECT_EQ(core::FindFileItem(row.section, row.fileKey), &row);
        EXPECT_EQ(row.ReadOnly(), row.section == core::FileSection::ReadOnly) << row.name;
    }
}

TEST(ItemCatalogue, TheItemsThatCanCutTheLinkAreWrittenLast) {
    const std::vector<const core::ItemRow*> order = core::WriteOrder();
    bool cutting = false;
    for (const core::ItemRow* row : order) {
        EXPECT_FALSE(cutting && !row->cutsLink) << row->name << " comes after an item that can cut the link";
        cutting = cutting || row->cutsLink;
    }
    // The interface selection's own transaction leaves the mode: it is the very last.
    EXPECT_EQ(order.back()->write, core::WriteVia::InterfaceSelection);
}

// Every writable row, written alone through the one write path into the
// in-process printer, reads back as written and changes nothing else.
TEST(ItemCatalogue, EveryWritableRowWritesAndReadsBackAlone) {
    for (const core::ItemRow* row : core::WriteOrder()) {
        SCOPED_TRACE(row->name);
        prnif::sim::CSimulatedPrinter printer;
        core::CPrinterLink link(&printer, "sim", {});
        const std::vector<const core::ItemRow*> all = core::ExportItems(true);
        const core::PrinterReading before = core::ReadItems(link, all);
        ASSERT_TRUE(before.failures.empty());
        const core::Value wanted = OtherValue(*row, *before.Find(*row));
        const core::ApplyReport report = core::Apply(link, {{row, wanted}});
        ASSERT_EQ(report.items.size(), 1u);
        EXPECT_EQ(report.items[0].outcome, core::Outcome::Changed) << report.items[0].message;
        const core::PrinterReading after = core::ReadItems(link, all);
        ASSERT_TRUE(after.failures.empty());
        for (const core::ItemRow* other : all) {
            EXPECT_EQ(*after.Find(*other), other == row ? wanted : *before.Find(*other)) << other->name;
        }
        EXPECT_FALSE(printer.State().userSettingMode);
    }
}

TEST(WritePlan, TheRulesOfEveryWrite) {
    const core::ItemRow& baud = *core::FindItem("baud-rate");
    const core::ItemRow& info = *core::FindItem("interface-info");
    const core::ItemRow& name = *core::FindItem("bt-item-1");
    struct Case {
        core::DesiredItems items;
        core::PlanOptions options;
        const char* problem; // null: none
    };
    const Case cases[] = {
        {{{&baud, int64_t{9600}}}, {false, true}, nullptr},
        {{{&baud, int64_t{12345}}}, {false, true}, "12345 is not a standard rate"},
        {{{&baud, int64_t{12345}}}, {true, true}, nullptr},
        {{{&baud, int64_t{12345}}}, {false, false}, nullptr}, // a check writes nothing
        {{{&info, core::ValuePair{1, 2}}}, {false, true}, "is read only"},
        {{{&name, std::string("a")}, {&name, std::string("b")}}, {false, true}, "is given twice"},
    };
    for (const Case& c : cases) {
        const std::vector<core::PlanProblem> problems = core::CheckPlan(c.items, c.options);
        if (c.problem == nullptr) {
            EXPECT_TRUE(problems.empty()) << problems.front().message;
        } else {
            ASSERT_EQ(problems.size(), 1u) << c.problem;
            EXPECT_THAT(problems[0].message, ::testing::HasSubstr(c.problem));
        }
    }
}

} // namespace
