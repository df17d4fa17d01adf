// Test values for every writable item of the host catalogue, so that a test
// over the rows covers a new item without new test code.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/item_catalogue.h"
#include "core/item_values.h"

// A value of `row` other than `now`, within its limits (a standard rate for
// a baud rate); item B's gets a separator and a comma, kept apart.
prnif::core::Value OtherValue(const prnif::core::ItemRow& row, const prnif::core::Value& now);

struct ItemCase {
    const prnif::core::ItemRow* row;
    nlohmann::json value; // the new value in the settings file's form
    std::string text;     // the same as `prnif set` takes it
};

// One case per writable row of the catalogue, each a value the printer whose
// settings file is `exported` does not hold.
std::vector<ItemCase> WritableItemCases(const nlohmann::json& exported);

// How many items `record` has in the catalogue; with `writableOnly`, only those a write takes.
size_t ItemCount(prnif::core::Record record, bool writableOnly = false);

// A settings file that sets every case.
nlohmann::json FileOf(const std::vector<ItemCase>& cases);

// The value `document` (a settings file) holds for `row`, or null.
nlohmann::json FileValue(const nlohmann::json& document, const prnif::core::ItemRow& row);
