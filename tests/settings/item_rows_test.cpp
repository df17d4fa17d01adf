// The item table against the builders' command tables: every row's query and
// write exist, and name the item number or code the row expects in the answer,
// so that a row and the command bytes cannot drift apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/item_table.h"

namespace {
using Bytes = std::vector<uint8_t>;

template <class Builder> Bytes Build(int32_t id) {
    Builder builder;
    Bytes out(Builder::GetCommandLength(id), 0);
    uint32_t length = static_cast<uint32_t>(out.size());
    if (out.empty() || builder.BuildCommand(id, out.data(), &length) != kBuilderOk) {
        return {};
    }
    out.resize(length);
    return out;
}

Bytes QueryBytes(const ItemRow& row, int32_t id) {
    switch (row.readForm) {
    case ReadForm::kCustomValue:
        return Build<CKVCustumValue>(id);
    case ReadForm::kFramedPair:
        return Build<CKVPrinterInformation>(id);
    default:
        return Build<CKVCommunicationIFSetting>(id);
    }
}

void ExpectRowMatchesItsCommands(const ItemRow& row) {
    SCOPED_TRACE(testing::Message() << "query " << row.queryId);
    const Bytes query = QueryBytes(row, row.queryId);
    ASSERT_FALSE(query.empty()) << "the query is not in its builder's table";
    if (row.readForm == ReadForm::kFramedPair) {
        EXPECT_FALSE(QueryBytes(row, row.variantQueryId).empty());
        return;
    }
    // Every user-setting query ends with the setting number, item number or item code it asks for.
    EXPECT_EQ(query.back(), row.item);
    EXPECT_NE(row.replyHeader, nullptr);
    switch (row.writeForm) {
    case WriteForm::kSerialByte: {
        const Bytes set = Build<CKVCommunicationIFSetting>(row.writeId);
        ASSERT_FALSE(set.empty());
        EXPECT_EQ(set.back(), row.item);
        break;
    }
    case WriteForm::kBluetoothText: {
        uint8_t out[8] = {};
        uint32_t length = sizeof out;
        ASSERT_EQ(CKVCommunicationIFSetting::BuildBluetoothTextCommand(row.writeId, out, &length, "x"), kBuilderOk);
        EXPECT_EQ(out[6], row.item);
        break;
    }
    default:
        break;
    }
}

TEST(ItemRows, QueriesAndWritesNameTheItemTheRowExpects) {
    for (const ItemRow& row : kRecordItems) {
        ExpectRowMatchesItsCommands(row);
    }
    for (const ItemRow& row : kSecurityItems) {
        ExpectRowMatchesItsCommands(row);
    }
}

TEST(ItemRows, LookupsFindTheirRowAndNothingElse) {
    for (const ItemRow& row : kRecordItems) {
        EXPECT_EQ(FindRecordItem(row.bit), &row);
        EXPECT_EQ(FindItemByQuery(row.queryId, row.readForm), &row);
    }
    EXPECT_EQ(FindRecordItem(0x2), nullptr);
    EXPECT_EQ(FindItemByQuery(kIFReadBtItemA, ReadForm::kText), nullptr); // item 'A' comes in parts
    EXPECT_EQ(FindItemByQuery(kIFReadBtItemX, ReadForm::kText), &kSecurityItems[7]);
    EXPECT_TRUE(IsAnsweredInParts('A'));
    EXPECT_FALSE(IsAnsweredInParts('B'));
}

} // namespace
