// The fixture of the end-to-end tests: one simulated printer, one handle of
// the shared library bound to it, and helpers to compare records with the
// printer's state.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prnif_library.h"
#include "sim/simulated_printer.h"

namespace prnif::e2e {

using sim::Bytes;
using sim::CSimulatedPrinter;
using sim::PrinterState;
using sim::SimOptions;

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.error.empty()) << lib.error;
        handle = lib.Initialize(&printer);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        if (handle != nullptr) {
            lib.Finalize(&handle);
        }
        if (HasFailure() || getenv("E2E_LOG")) {
            for (const std::string& line : printer.LogLines()) {
                std::printf("  sim: %s\n", line.c_str());
            }
        }
    }

    // A record filled with a sentinel byte, so that untouched fields show.
    static CommunicationIFSettings Record(uint32_t selectMask, uint8_t fill = 0xCC) {
        CommunicationIFSettings record;
        std::memset(&record, fill, sizeof record);
        record.selectMask = selectMask;
        return record;
    }

    int32_t Read(CommunicationIFSettings& record, int32_t infoVariant = 0) {
        return lib.GetCommunicationInterfaceSetting(handle, &record, infoVariant);
    }

    const PrnifLibrary& lib = PrnifLibrary::Get();
    CSimulatedPrinter printer;
    PrnifHandle handle = nullptr;
};

// The 80-byte field the library fills for a text item: the text, then zeros.
inline std::string PaddedField(std::string text) {
    text.resize(PRNIF_BT_TEXT_SIZE, '\0');
    return text;
}

inline std::string Field(const char (&field)[PRNIF_BT_TEXT_SIZE]) {
    return std::string(field, PRNIF_BT_TEXT_SIZE);
}

// Item 'B' reaches the host with ',' in place of each 0x1F.
inline std::string WithCommas(std::string text) {
    for (char& c : text) {
        if (c == 0x1F) {
            c = ',';
        }
    }
    return text;
}

inline void SetField(char (&field)[PRNIF_BT_TEXT_SIZE], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

inline bool LogMentions(const CSimulatedPrinter& printer, const std::string& text) {
    for (const std::string& line : printer.LogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Every field of a full read, compared with what the printer holds.
inline void ExpectRecordMatchesPrinter(const CommunicationIFSettings& r, const PrinterState& s, bool variantP) {
    const sim::InfoPair& info = variantP ? s.interfaceInfoP : s.interfaceInfoO;
    EXPECT_EQ(r.customValue10, s.interfaceSelection);
    EXPECT_EQ(r.usbClass, s.usbClass);
    EXPECT_EQ(r.interfaceInfo1, info.first);
    EXPECT_EQ(r.interfaceInfo2, info.second);
    const std::string itemI = sim::ItemText(s, 'I');
    EXPECT_EQ(r.btItemI, itemI.empty() ? 0 : static_cast<uint8_t>(itemI[0]));
    EXPECT_EQ(static_cast<uint32_t>(r.baudRate), s.baudRate);
    EXPECT_EQ(r.serialItem2, s.serialItems.at(2));
    EXPECT_EQ(r.serialItem3, s.serialItems.at(3));
    EXPECT_EQ(r.serialItem4, s.serialItems.at(4));
    EXPECT_EQ(Field(r.btItem0), PaddedField(sim::ItemText(s, '0')));
    EXPECT_EQ(Field(r.btItem1), PaddedField(sim::ItemText(s, '1')));
    EXPECT_EQ(std::string(r.btItemA, strnlen(r.btItemA, sizeof r.btItemA)), sim::ItemText(s, 'A'));
    EXPECT_EQ(Field(r.btItemB), PaddedField(WithCommas(sim::ItemText(s, 'B'))));
    EXPECT_EQ(r.selectMask, static_cast<uint32_t>(PRNIF_SEL_ALL));
    // Reserved bytes are never touched.
    for (uint8_t b : r.reserved1) {
        EXPECT_EQ(b, 0xCC);
    }
    for (uint8_t b : r.reserved2) {
        EXPECT_EQ(b, 0xCC);
    }
}

} // namespace prnif::e2e
