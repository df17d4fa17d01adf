// The simulator's log (every command and reply, secrets masked) and its JSON
// configuration (state and options, readable errors).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "sim/simulated_printer.h"
#include "sim_test_support.h"

namespace prnif::sim {
namespace {

using testing::B;
using testing::Concat;
using testing::Exchange;
using testing::LogContains;
using testing::Text;
using testing::UserSetting;

// Everything arrives in one exchange, yet the log must keep the order: the skipped 0x41 before the
// command that ended the run, then each command followed by its reply. The sink must get the same
// lines as the stored log.
TEST(Log, NamesEachCommandAndReplyAndGoesToTheSink) {
    CSimulatedPrinter printer;
    std::vector<std::string> sunk;
    printer.SetLogSink([&](const std::string& line) { sunk.push_back(line); });
    Exchange(printer, Concat(Concat(B({0x41}), testing::kEnter), UserSetting(0x10, B({1}))));
    const std::vector<std::string> expected = {
        "!! unknown bytes skipped: 41", "<- enter user setting mode",        "-> enter acknowledged: 37 20 00",
        "<- request USB class",         "-> USB class 1: 37 52 31 1F 31 00",
    };
    EXPECT_EQ(printer.LogLines(), expected);
    EXPECT_EQ(sunk, expected);
}

// Covers both directions: item R is read, so its value sits in a reply, and item S is written, so
// its value sits in a command.
TEST(Log, SecurityItemValuesAreHiddenUnlessRevealed) {
    for (bool reveal : {false, true}) {
        PrinterState state = DefaultState();
        // Starting in user setting mode lets the read and the write go out without an enter
        // command first.
        state.userSettingMode = true;
        SetItemText(state, 'R', "Z");
        SimOptions options;
        options.revealSecrets = reveal;
        CSimulatedPrinter printer(state, options);
        Exchange(printer, UserSetting(0x0E, B({'R'})));
        Exchange(printer, UserSetting(0x0D, B({'S', 'Y'})));
        std::string all;
        for (const std::string& line : printer.LogLines()) {
            all += line + "\n";
        }
        // Comparing with reveal checks both cases in one line: the value must appear when reveal
        // is true and must be absent when it is false.
        EXPECT_EQ(all.find("\"Z\"") != std::string::npos, reveal) << all;
        EXPECT_EQ(all.find("\"Y\"") != std::string::npos, reveal) << all;
        // 52 is 'R' and 5A is 'Z', so a raw dump of the reply would give the value away even with
        // the quoted text masked.
        EXPECT_EQ(all.find("37 4A 52 5A") != std::string::npos, reveal) << "no hex dump of a secret either";
        EXPECT_EQ(all.find("(hidden)") != std::string::npos, !reveal);
    }
}

TEST(Log, KeepsTheMostRecentLinesButTheSinkSeesAll) {
    CSimulatedPrinter printer;
    size_t sunk = 0;
    printer.SetLogSink([&](const std::string&) { ++sunk; });
    const size_t lines = CSimulatedPrinter::kLogLinesKept + 5;
    // Each byte is written on its own so that it gets its own log line; sent together they would
    // be skipped as one run and logged once.
    for (size_t i = 0; i < lines; ++i) {
        testing::WriteAll(printer, B({0x41}));
    }
    EXPECT_EQ(sunk, lines);
    EXPECT_EQ(printer.LogLines().size(), CSimulatedPrinter::kLogLinesKept);
}

// The values are ones a careless conversion would lose: 300 does not fit in a byte, 0xFF is never
// valid UTF-8 text, 2500 microseconds is 2.5 in the millisecond key, and 0x8000000B is above the
// signed 32-bit range.
TEST(Config, DefaultRoundTripsThroughJson) {
    SimConfig config;
    config.state.customValues[11] = 300;
    config.state.bluetoothItems['Z'] = B({0x00, 0xFF});
    config.options.replyDelay = std::chrono::microseconds(2500);
    config.options.staleBytes = B({1, 2});
    config.options.busyStatus = 0x8000000Bu;
    const SimConfig back = ParseSimConfig(SimConfigToJson(config));
    EXPECT_EQ(back.state, config.state);
    EXPECT_EQ(back.options.replyDelay, config.options.replyDelay);
    EXPECT_EQ(back.options.staleBytes, config.options.staleBytes);
    EXPECT_EQ(back.options.busyStatus, config.options.busyStatus);
}

TEST(Config, FileOverridesOnlyWhatItNames) {
    const std::string path = ::testing::TempDir() + "sim_config_test.json";
    {
        // The inner scope closes the stream, so the text is flushed to disk before LoadSimConfig
        // opens the file.
        std::ofstream file(path);
        file << R"({
          "state": {
            "baudRate": 9600,
            "customValues": {"10": 513, "020": 7},
            "bluetooth": {"1": "hello", "B": [98, 31, 99], "R": 5, "0": null},
            "interfaceInfoO": [258, 772]
          },
          "options": {"replyDelayMs": 2, "busyStatus": "0x8000000B", "chunkSize": 16, "itemAPartSize": 8}
        })";
    }
    const SimConfig config = LoadSimConfig(path);
    std::remove(path.c_str());
    // Starts from the defaults and changes only what the file names, so comparing whole states
    // also catches a field the loader altered by itself.
    PrinterState expected = DefaultState();
    expected.baudRate = 9600;
    // Key "10" under customValues sets the interface selection, not an entry in the custom value
    // map.
    expected.interfaceSelection = 513;
    // The key "020" is read as decimal 20; an octal reading would give 16.
    expected.customValues[20] = 7;
    SetItemText(expected, '1', "hello");
    expected.bluetoothItems['B'] = B({98, 31, 99});
    // A bare number stands for a single byte, while a null, as for item '0', removes the item.
    expected.bluetoothItems['R'] = B({5});
    expected.bluetoothItems.erase('0');
    expected.interfaceInfoO = {258, 772};
    EXPECT_EQ(config.state, expected);
    EXPECT_EQ(config.options.replyDelay, std::chrono::milliseconds(2));
    EXPECT_EQ(config.options.busyStatus, 0x8000000Bu);
    EXPECT_EQ(config.options.chunkSize, 16u);
    EXPECT_EQ(config.options.itemAPartSize, 8u);
}

// Each text must be refused with a message that contains the given key or phrase. Only
// std::runtime_error is caught: the std::invalid_argument a printer throws for an empty item A is
// not derived from it and would fail the test if it came through here.
TEST(Config, MalformedInputIsRefusedWithTheOffendingKey) {
    // Keys are matched exactly, including case. The busyStatus strings cover input a lenient
    // number parser might let through: a stray G after valid digits, a leading space, a prefix
    // without digits, and 0x100000000, one more than 32 bits can hold.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "not valid JSON"},
        {R"({"sate": {}})", "\"sate\""},
        {R"({"state": {"baudrate": 1}})", "\"baudrate\""},
        {R"({"state": {"usbClass": 256}})", "state.usbClass"},
        {R"({"state": {"interfaceSelection": -1}})", "state.interfaceSelection"},
        {R"({"state": {"bluetooth": {"AB": "x"}}})", "one character"},
        {R"({"state": {"bluetooth": {"A": [1, 300]}}})", "state.bluetooth.A[1]"},
        {R"({"state": {"bluetooth": {"A": ""}}})", "state.bluetooth.A: item A cannot be empty"},
        {R"({"state": {"customValues": {"x": 1}}})", "state.customValues.x"},
        {R"({"state": {"interfaceInfoP": [1]}})", "state.interfaceInfoP"},
        {R"({"options": {"silent": 1}})", "options.silent"},
        {R"({"options": {"itemAPartSize": 0}})", "options.itemAPartSize"},
        {R"({"options": {"replyDelayMs": -1}})", "options.replyDelayMs"},
        {R"({"options": {"busyStatus": "0x1G"}})", "options.busyStatus"},
        {R"({"options": {"busyStatus": " 7"}})", "options.busyStatus"},
        {R"({"options": {"busyStatus": "0x"}})", "options.busyStatus"},
        {R"({"options": {"busyStatus": "0x100000000"}})", "options.busyStatus"},
    };
    for (const auto& [text, mention] : cases) {
        try {
            ParseSimConfig(text);
            // Reached only when the parser returned without throwing; the loop then goes on to the
            // remaining cases.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(mention), std::string::npos) << error.what();
        }
    }
}

TEST(Config, MissingFileIsAReadableError) {
    EXPECT_THROW(LoadSimConfig("/nonexistent/sim.json"), std::runtime_error);
}

} // namespace
} // namespace prnif::sim

TEST(Log, JunkKeepsTheLogSmallInBytesAndEachLineShort) {
    // 4 MB of bytes that start no command, as a hostile client might send:
    // in large reads (long lines, shortened) and in small ones (many lines,
    // more text than the byte limit before the line limit).
    prnif::sim::CSimulatedPrinter printer;
    const std::vector<uint8_t> large(4096, 0x41);
    // Written out in full as hex, 4096 bytes would take over 12,000 characters, so these lines
    // must be shortened.
    for (int chunk = 0; chunk < 512; ++chunk) {
        printer.Feed(large);
    }
    const std::vector<uint8_t> small(64, 0x41);
    // Even 64 bytes take 191 characters as spaced hex, and the "unknown bytes skipped" prefix
    // would carry the line past 200.
    for (int chunk = 0; chunk < 12000; ++chunk) {
        printer.Feed(small);
    }
    size_t bytes = 0;
    for (const std::string& line : printer.LogLines()) {
        bytes += line.size();
        EXPECT_LT(line.size(), 200u) << line.substr(0, 200);
    }
    EXPECT_LE(bytes, prnif::sim::CSimulatedPrinter::kLogBytesKept);
    // Staying below the line limit shows that the byte limit did the trimming.
    EXPECT_LT(printer.LogLines().size(), prnif::sim::CSimulatedPrinter::kLogLinesKept);
    // The newest line must survive the trimming, and its ending still tells the full size of the
    // shortened run.
    EXPECT_THAT(printer.LogLines().back(), ::testing::HasSubstr("bytes in all)"));
}
