// Values for the table-driven tests over every writable item.
#include "item_cases.h"

using namespace prnif::core;

Value OtherValue(const ItemRow& row, const Value& now) {
    switch (row.kind) {
    case ValueKind::Number: {
        // low + 1 and low are never equal, so one of them differs from `now`: with low 0 and now
        // 1, the first is passed over and 0 returned.
        std::vector<int64_t> candidates = {row.low + 1, row.low, row.high};
        if (row.standardRates) {
            candidates.assign(StandardBaudRates().begin(), StandardBaudRates().end());
        }
        for (const int64_t candidate : candidates) {
            if (Value{candidate} != now) {
                return candidate;
            }
        }
        break;
    }
    case ValueKind::Byte:
        // std::get throws if `now` holds text, so a Byte row needs an integer here.
        return std::get<int64_t>(now) == 'K' ? int64_t{'L'} : int64_t{'K'};
    case ValueKind::Text:
        // The hex escape stops at q, which is no hex digit, so the separator stays one byte.
        return std::string(row.separatedText ? "p\x1Fq,r " : "new ") + row.name;
    case ValueKind::Pair:
        break;
    }
    return now;
}

nlohmann::json FileValue(const nlohmann::json& document, const ItemRow& row) {
    const char* section = SectionKey(row.section);
    // The const operator[] must not be given a missing key, so both lookups come first.
    if (!document.contains(section) || !document[section].contains(row.fileKey)) {
        return nullptr;
    }
    return document[section][row.fileKey];
}

std::vector<ItemCase> WritableItemCases(const nlohmann::json& exported) {
    std::vector<ItemCase> cases;
    for (const ItemRow* row : WriteOrder()) {
        const ParsedValue now = ValueFromJson(*row, FileValue(exported, *row));
        // An item without a usable value in the export counts as 0 and still gets its case.
        const Value value = OtherValue(*row, now.value ? *now.value : Value{int64_t{0}});
        const nlohmann::json form = ValueToJson(*row, value);
        // dump() would put quotes round a string; the number 9600 becomes the text 9600.
        cases.push_back({row, form, form.is_string() ? form.get<std::string>() : form.dump()});
    }
    return cases;
}

size_t ItemCount(Record record, bool writableOnly) {
    size_t count = 0;
    for (const ItemRow* row : RecordItems(record)) {
        count += !writableOnly || !row->ReadOnly() ? 1 : 0;
    }
    return count;
}

nlohmann::json FileOf(const std::vector<ItemCase>& cases) {
    nlohmann::json file = {{"format", "prnif-settings"}, {"version", 1}, {"items", nlohmann::json::object()}};
    for (const ItemCase& c : cases) {
        file[SectionKey(c.row->section)][c.row->fileKey] = c.value;
    }
    return file;
}
