// The prnif tool end to end: the real binary against `prnif sim` over a TCP
// loopback socket, over a pseudo-terminal through the serial transport and
// through the device transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "item_cases.h"
#include "tool_process.h"
#include "transports/transport_schemes.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The secret of the test printer, and how it would look in a hex trace.
const char kSecret[] = "S3cr3tPassKey";
const char kSecretHex[] = "53 33 63 72 33 74";

json PrinterState() {
    return {
        {"interfaceSelection", 3},
        {"usbClass", 2},
        {"baudRate", 57600},
        {"serialItem2", 4},
        {"serialItem3", 5},
        {"serialItem4", 6},
        {"interfaceInfoO", {4660, 22136}},
        {"interfaceInfoP", {17, 34}},
        {"bluetooth",
         {{"0", "addr-00-11"},
          {"1", "Front Desk"},
          {"A", "item A text that is long enough to travel in two parts"},
          {"B", "one\x1Ftwo"},
          {"I", "7"},
          {"Q", kSecret},
          {"R", "9"},
          {"S", "8"},
          {"T", "7"},
          {"U", "6"},
          {"V", "5"},
          {"W", "4"},
          {"X", "3"}}},
    };
}

// What `show --json` must report for that state.
json ExpectedItems() {
    return {
        {"interface-selection", 3},
        {"usb-class", 2},
        {"interface-info", {4660, 22136}},
        {"bt-item-i", "7"},
        {"baud-rate", 57600},
        {"serial-item-2", 4},
        {"serial-item-3", 5},
        {"serial-item-4", 6},
        {"bt-item-0", "addr-00-11"},
        {"bt-item-1", "Front Desk"},
        {"bt-item-a", "item A text that is long enough to travel in two parts"},
        {"bt-item-b", "one,two"}, // the printer's 0x1F separator reaches the host as ','
    };
}

std::string StateFile(const json& options = json::object()) {
    static int serial = 0;
    return WriteTempFile("state" + std::to_string(++serial) + ".json",
                         json{{"state", PrinterState()}, {"options", options}}.dump());
}

class ToolOverTransport : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ToolOverTransport, ShowJsonEqualsTheSimulatorsState) {
    if (GetParam() == "dev" && !Served::ComLink().empty()) {
        GTEST_SKIP() << "a device file is a POSIX connection";
    }
    Served served(GetParam(), StateFile());
    const ToolRun run = served.Run({"show", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(json::parse(run.out), (json{{"items", ExpectedItems()}}));
}

TEST_P(ToolOverTransport, SetThenShowReadsTheNewValuesBack) {
    if (GetParam() == "dev" && !Served::ComLink().empty()) {
        GTEST_SKIP() << "a device file is a POSIX connection";
    }
    Served served(GetParam(), StateFile());
    const ToolRun set = served.Run({"set", "baud-rate=9600", "serial-item-2=0x11", "serial-item-4=200", "usb-class=0",
                                    "interface-selection=258", "bt-item-1=Back Office", "bt-item-a=short A",
                                    "bt-item-b=x,y", "bt-item-i=Z"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    // A new line speed over a terminal, a serial port or a device file: where to connect next.
    if (GetParam() != "tcp") {
        EXPECT_THAT(set.err, ::testing::MatchesRegex(".*now runs at 9600 baud.*connect again with --port "
                                                     "serial:[^ ]*\\?baud=9600.*"));
    }
    const ToolRun show = served.Run({"show", "--json"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    json expected = ExpectedItems();
    expected["baud-rate"] = 9600;
    expected["serial-item-2"] = 0x11;
    expected["serial-item-4"] = 200;
    expected["usb-class"] = 0;
    expected["interface-selection"] = 258;
    expected["bt-item-1"] = "Back Office";
    expected["bt-item-a"] = "short A";
    expected["bt-item-b"] = "x,y";
    expected["bt-item-i"] = "Z";
    EXPECT_EQ(json::parse(show.out)["items"], expected);
    // The writes ran inside user setting mode, and the printer was taken out of it.
    EXPECT_THAT(served.server.Stop(), HasSubstr("leave user setting mode"));
}

TEST(ToolShow, TheTableShowsEachValueInItsOwnForm) {
    Served served("tcp", StateFile());
    const ToolRun run = served.Run({"show"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"interface-selection", "3"},    {"usb-class", "2"},           {"interface-info", "0x1234 0x5678"},
        {"bt-item-i", "'7' (0x37)"},     {"baud-rate", "57600"},       {"serial-item-4", "0x06"},
        {"bt-item-1", "\"Front Desk\""}, {"bt-item-b", "\"one,two\""},
    };
    for (const auto& [item, value] : rows) {
        // The row of the item: its name, then spaces, then the value column.
        const size_t start = run.out.find(std::string("\n") + item + " ");
        ASSERT_NE(start, std::string::npos) << item;
        const std::string row = run.out.substr(start + 1, run.out.find('\n', start + 1) - start - 1);
        const std::string cells = row.substr(row.find_first_not_of(' ', std::strlen(item)));
        EXPECT_EQ(cells.substr(0, std::strlen(value) + 2), std::string(value) + "  ") << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, ToolOverTransport, ::testing::Values("tcp", "serial", "dev"),
                         [](const auto& info) { return info.param; });

TEST(ToolSet, EachWayOfWritingTheInterfaceSelectionReachesThePrinter) {
    // Alone it is its own transaction; with the USB class it travels in that
    // write; with serial items only it follows once setting mode is left.
    const std::vector<std::vector<std::string>> cases = {
        {"interface-selection=9"},
        {"usb-class=4", "interface-selection=10"},
        {"serial-item-3=0x21", "interface-selection=11"},
    };
    Served served("tcp", StateFile());
    for (const auto& assignments : cases) {
        SCOPED_TRACE(::testing::PrintToString(assignments));
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), assignments.begin(), assignments.end());
        const ToolRun set = served.Run(args);
        ASSERT_EQ(set.exitCode, 0) << set.err;
        const ToolRun show = served.Run({"show", "--json", "interface-selection", "usb-class", "serial-item-3"});
        ASSERT_EQ(show.exitCode, 0) << show.err;
        const json items = json::parse(show.out)["items"];
        const std::string selection = assignments.back().substr(assignments.back().find('=') + 1);
        EXPECT_EQ(items["interface-selection"], std::stoi(selection));
    }
    const ToolRun show = served.Run({"show", "--json", "usb-class", "serial-item-3"});
    EXPECT_EQ(json::parse(show.out)["items"], (json{{"usb-class", 4}, {"serial-item-3", 0x21}}));
}

TEST(ToolSecrets, SecurityItemsAreMaskedInOutputAndTraceUnlessRevealed) {
    Served served("tcp", StateFile());
    const std::vector<std::vector<std::string>> commands = {
        {"bt-security", "show"},
        {"bt-security", "show", "--json"},
        {"bt-item", "get", "Q"},
        {"bt-item", "get", "Q", "--json"},
        {"--trace", "bt-security", "show"},
        {"--trace", "bt-security", "set", "R=1", "X=0x33"},
        {"--trace", "bt-item", "set", "Q", "53 33 63 72 33 74"},
        {"command", "13", "0x51", "53 33 63 72 33 74"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(::testing::PrintToString(command));
        const ToolRun masked = served.Run(command);
        ASSERT_EQ(masked.exitCode, 0) << masked.err;
        for (const std::string& text : {masked.out, masked.err}) {
            EXPECT_THAT(text, Not(HasSubstr(kSecret)));
            EXPECT_THAT(text, Not(HasSubstr(kSecretHex)));
        }
        if (command[0] == "--trace") {
            EXPECT_THAT(masked.err, HasSubstr("**"));
        }
    }
    // After the raw write above item Q holds the same text again.
    const ToolRun revealed = served.Run({"--reveal", "bt-security", "show"});
    ASSERT_EQ(revealed.exitCode, 0) << revealed.err;
    EXPECT_THAT(revealed.out, HasSubstr("S3cr3t"));
    const ToolRun revealedTrace = served.Run({"--reveal", "--trace", "bt-item", "get", "Q"});
    EXPECT_THAT(revealedTrace.err, HasSubstr(kSecretHex));
    // The simulator's own log keeps the secrets out as well.
    EXPECT_THAT(served.server.Stop(), Not(HasSubstr("S3cr3t")));
}

TEST(ToolArguments, BadArgumentsGetAUsageErrorBeforeAnyTraffic) {
    // Nothing listens on this port: an attempt to connect would fail with exit 1
    // ("cannot connect"); a usage error (exit 2) shows nothing was tried.
    SimServer probe({"--listen", "tcp:127.0.0.1:0"});
    const std::string closedPort = probe.Address();
    probe.Stop();
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"show", "baud"}, "unknown item \"baud\""},
        {{"set"}, "required"},
        {{"set", "baud-rate"}, "ITEM=VALUE"},
        {{"set", "baud-rate=0"}, "baud-rate must be a whole number from 1"},
        {{"set", "baud-rate=fast"}, "baud-rate must be a whole number"},
        {{"set", "usb-class=10"}, "usb-class must be a whole number from 0 to 9"},
        {{"set", "serial-item-3=0"}, "serial-item-3 must be a whole number from 1 to 255"},
        {{"set", "bt-item-0=x"}, "bt-item-0 is read only"},
        {{"set", "interface-info=1"}, "read only"},
        {{"set", "bt-item-1="}, "text of 1 to 80 bytes"},
        {{"set", "bt-item-a=" + std::string(80, 'a')}, "text of at most 79 bytes"},
        {{"set", "bt-item-i=ab"}, "one character or a byte written 0xNN"},
        {{"set", "bt-item-i=0x00"}, "cannot be 0"},
        {{"set", "baud-rate=9600", "baud-rate=4800"}, "given twice"},
        {{"set", "interface-selection=65536"}, "from 0 to 65535"},
        {{"bt-security", "set", "Q=1"}, "item Q is read only"},
        {{"bt-security", "set", "R=12"}, "one character or a byte written 0xNN"},
        {{"bt-security", "set", "Z=1"}, "items R to X"},
        {{"bt-item", "get", "AB"}, "ITEM must be one character"},
        {{"bt-item", "set", "1", "4"}, "odd number of hex digits"},
        {{"bt-item", "set", "1", "zz"}, "must be hex bytes"},
        {{"mode", "1"}, "mode must be 0 or 18"},
        {{"mode", "256"}, "mode must be 0 or 18, not \"256\""},
        {{"set", "baud-rate=12345"},
         "out of reach, so it is written only when forced; give --force to write it anyway"},
        {{"setting-mode", "open"}, "enter or exit"},
        {{"command", "300", "1"}, "FN must be a whole number from 0 to 255"},
        {{"frobnicate"}, "frobnicate"},
        {{}, "name a command"},
        {{"show", "--info-variant", "2"}, "info-variant"},
        {{"sim", "--listen", "tcp:localhost"}, "--listen takes tcp:PORT or tcp:HOST:PORT"},
        {{"sim", "--listen", "tcp:::1:9100"}, "write an IPv6 address in brackets"},
        {{"sim", "--listen", "tcp:[::1:9100"}, "lacks its closing ']'"},
        {{"sim", "--listen", "tcp:127.0.0.1:65536"}, "--listen port must be a whole number from 0 to 65535"},
        {{"sim", "--listen", "tcp:127.0.0.1:0", "--count", "2", "--save-state", "saved.json"},
         "--save-state saves one printer's state"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> full = {"--port", closedPort};
        full.insert(full.end(), args.begin(), args.end());
        const ToolRun run = RunTool(full);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr(message));
        EXPECT_THAT(run.err, Not(HasSubstr("cannot connect")));
    }
    const ToolRun badPort = RunTool({"--port", "usb:/dev/lp0", "show"});
    EXPECT_EQ(badPort.exitCode, 2);
    EXPECT_THAT(badPort.err, HasSubstr("unknown connection"));
}

TEST(ToolArguments, ThePortHelpNamesEverySchemeWithWhatItConnectsTo) {
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // The usage line names the program (prnif.exe under Wine).
    EXPECT_THAT(help.out, ::testing::ContainsRegex("Usage: prnif(\\.exe)? \\[OPTIONS\\]"));
    for (const prnif::TransportScheme& row : prnif::TransportSchemes()) {
        EXPECT_THAT(help.out, HasSubstr(std::string(row.synopsis) + " (" + row.help + ")"));
    }
}

TEST(ToolFailures, APrinterThatNeverAnswersFailsClearlyWithinTheTimeOut) {
    // --timeout bounds every exchange: the library's own fifty polls of 100 ms
    // after the transport's wait would make each of these take over 5 s.
    Served served("tcp", StateFile({{"silent", true}}));
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"show"}, "result -64: no reply from the printer"},
        {{"mode", "0"}, "changing the mode: result -64"},
        {{"set", "usb-class=1"}, "entering user setting mode: result -64"},
        {{"setting-mode", "enter"}, "entering user setting mode: result -64"},
        {{"bt-item", "get", "1"}, "reading Bluetooth item 1: result -64"},
        {{"bt-security", "show"}, "reading the Bluetooth security items: result -64"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> full = {"--timeout", "200"};
        full.insert(full.end(), args.begin(), args.end());
        const ToolRun run = served.Run(full);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_THAT(run.err, HasSubstr(message));
        // The core says how long it waited; the tool names its option.
        EXPECT_THAT(run.err, HasSubstr("--timeout MS gives the printer longer"));
        EXPECT_LT(run.took, 2500ms);
    }
}

TEST(ToolFailures, ALostConnectionEndsTheReadAndNamesTheItemsLeftUnread) {
    // The in-process simulator drops the line after its third write.
    const std::string port = "sim:" + StateFile({{"disconnectAfterWrites", 3}});
    const ToolRun run = RunTool({"--port", port, "show", "--json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("result -60: the connection to the printer failed"));
    const json out = json::parse(run.out);
    EXPECT_EQ(out["items"].size(), 2u);
    EXPECT_EQ(out["failed"]["interface-info"]["result"], -60);
    EXPECT_EQ(out["failed"]["bt-item-b"]["message"], "not read");
}

TEST(ToolFailures, AnUnreachablePrinterIsAConnectionFailure) {
    SimServer probe({"--listen", "tcp:127.0.0.1:0"});
    const std::string closedPort = probe.Address();
    probe.Stop();
    const ToolRun run = RunTool({"--port", closedPort, "show"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_THAT(run.err, HasSubstr("cannot connect"));
}

// File names are UTF-8 arguments: a technician's folder or printer name may be
// written in any script, and the tool must open the very file it was given.
TEST(ToolFiles, NamesOutsideAsciiAreOpenedAsGiven) {
    const std::string state = WriteTempFile("Drucker-Küche-打印机.json", "{}");
    const std::string port = "sim:" + state;
    ASSERT_EQ(RunTool({"--port", port, "set", "usb-class=3"}).exitCode, 0);
    const ToolRun shown = RunTool({"--port", port, "show", "--json", "usb-class"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_THAT(shown.err, Not(HasSubstr("does not exist")));
    EXPECT_EQ(json::parse(shown.out)["items"]["usb-class"], 3);

    const std::string settings = WriteTempFile("Einstellungen-ä.json", "");
    const ToolRun exported = RunTool({"--port", port, "export", settings});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const ToolRun checked = RunTool({"--port", port, "check", settings});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
}

// A reserved device name (PRN, NUL, COM1, LPT1... with any extension) opens a
// device on Windows, not a file: the Windows tool refuses it as a usage error
// before it talks to the printer. On Linux the same names are ordinary files.
TEST(ToolFiles, ReservedDeviceNamesAreRefusedOnWindowsBeforeAnythingIsSent) {
    const bool windows = !Served::ComLink().empty();
    char folderTemplate[] = "/tmp/prnif-cli-devices-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    Served printer("tcp", StateFile());
    for (const char* name : {"prn.json", "Lpt1.settings.json", "NUL"}) {
        const std::string file = folder + "/" + name;
        const ToolRun exported = printer.Run({"export", file});
        if (windows) {
            EXPECT_EQ(exported.exitCode, 2) << name << ": " << exported.err;
            EXPECT_THAT(exported.err, HasSubstr("is a reserved device name on Windows")) << name;
        } else {
            EXPECT_EQ(exported.exitCode, 0) << name << ": " << exported.err;
            EXPECT_TRUE(std::filesystem::exists(file)) << name;
        }
        std::filesystem::remove(file);
    }
    const ToolRun checked = printer.Run({"check", folder + "/aux.json"});
    EXPECT_EQ(checked.exitCode, 2) << checked.err; // a usage error on Windows, a missing file elsewhere
    std::filesystem::remove_all(folder);
    const std::string log = printer.server.Stop();
    if (windows) {
        EXPECT_EQ(log.find("<- "), std::string::npos) << log;
    }
}

TEST(ToolDefaults, WithoutAPortTheBuiltInSimulatorAnswersAndTheToolSaysSo) {
    const ToolRun run = RunTool({"show", "--json", "baud-rate", "bt-item-1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("built-in simulated printer"));
    const json items = json::parse(run.out)["items"];
    EXPECT_EQ(items.size(), 2u);
    EXPECT_TRUE(items["baud-rate"].is_number());
}

TEST(ToolCommands, CommandPrintsTheBytesTheLibraryBuilds) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"command", "14", "0x31"}, "1D 28 45 02 00 0E 31\n"},
        {{"command", "0x0D", "49", "58", "59"}, "1D 28 45 04 00 0D 31 58 59\n"},
        // A secret's length shows neither in its length bytes nor in the number of "**".
        {{"command", "13", "0x52", "07"}, "1D 28 45 ** 0D 52 **\n"},
        {{"command", "13", "0x51", "41", "42", "43"}, "1D 28 45 ** 0D 51 **\n"},
        {{"--reveal", "command", "13", "0x52", "07"}, "1D 28 45 03 00 0D 52 07\n"},
    };
    for (const auto& [args, bytes] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, bytes);
    }
}

// The text a terminal shows, without the escape sequences a console layer
// (Wine's, for prnif.exe) puts around each character it draws.
std::string WithoutEscapes(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

TEST(ToolProgress, TheProgressBarIsDrawnOnlyOnATerminal) {
    const ToolRun terminal = RunTool({"show", "baud-rate", "serial-item-2"}, 30s, true);
    ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
    EXPECT_THAT(WithoutEscapes(terminal.err), HasSubstr("100%"));
    EXPECT_THAT(RunTool({"--no-progress", "show", "baud-rate"}, 30s, true).err, Not(HasSubstr("%")));
    EXPECT_THAT(RunTool({"show", "baud-rate"}).err, Not(HasSubstr("%")));
}

TEST(ToolArguments, VersionForceAndAnIgnoredPort) {
    const ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out, ::testing::StartsWith("prnif "));
    // A rate outside the standard ones is written once --force says so.
    const std::string file = WriteTempFile("force.json", "{}");
    const ToolRun forced = RunTool({"--port", "sim:" + file, "set", "--force", "baud-rate=12345"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_THAT(RunTool({"--port", "sim:" + file, "show", "baud-rate"}).out, HasSubstr("12345"));
    // `command` sends nothing, so a --port given to it is said to be ignored.
    const ToolRun command = RunTool({"--port", "tcp:127.0.0.1:9", "command", "14", "0x31"});
    EXPECT_EQ(command.exitCode, 0) << command.err;
    EXPECT_THAT(command.err, HasSubstr("command ignores --port"));
    EXPECT_THAT(RunTool({"command", "14", "0x31"}).err, Not(HasSubstr("ignores")));
}

TEST(ToolSet, ItemBTakesBackTheFormShowGivesIt) {
    // show displays the printer's 0x1F separator as ',' and a comma as "\,";
    // set writes ',' as 0x1F again and "\," as a comma itself, so a shown
    // value copied back leaves the printer's bytes as they were.
    const std::string file = WriteTempFile("item-b.json", "{}");
    const auto savedItemB = [&file] {
        std::ifstream saved(file);
        return json::parse(saved)["state"]["bluetooth"]["B"];
    };
    const ToolRun set = RunTool({"--port", "sim:" + file, "set", "bt-item-b=one,two\\,three"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const std::string expected = "one\x1Ftwo,three";
    const json bytes = json(std::vector<int>(expected.begin(), expected.end()));
    EXPECT_EQ(savedItemB(), bytes);
    const ToolRun show = RunTool({"--port", "sim:" + file, "show", "bt-item-b"});
    EXPECT_THAT(show.out, HasSubstr("\"one,two\\,three\""));
    const ToolRun shown = RunTool({"--port", "sim:" + file, "show", "--json", "bt-item-b"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const std::string text = json::parse(shown.out)["items"]["bt-item-b"];
    EXPECT_EQ(text, "one,two\\,three");
    const ToolRun again = RunTool({"--port", "sim:" + file, "set", "bt-item-b=" + text});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(savedItemB(), bytes);
}

TEST(ToolShow, JsonKeepsTheTableOrderAndTheBytesOfTextsJsonCannotCarry) {
    json state = PrinterState();
    state["bluetooth"]["1"] = {0x41, 0xFF, 0x01, 0x42}; // not UTF-8, and a control byte
    const std::string file = WriteTempFile("order.json", json{{"state", state}}.dump());
    const ToolRun table = RunTool({"--port", "sim:" + file, "show"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    std::vector<std::string> tableOrder;
    std::istringstream lines(table.out);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        tableOrder.push_back(line.substr(0, line.find(' ')));
    }
    const ToolRun run = RunTool({"--port", "sim:" + file, "show", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> jsonOrder;
    for (const auto& [name, value] : out["items"].items()) {
        jsonOrder.push_back(name);
    }
    EXPECT_EQ(jsonOrder, tableOrder);
    EXPECT_EQ(tableOrder.size(), ItemCount(prnif::core::Record::Interface));
    // Only the text that JSON text cannot carry gets its exact bytes.
    EXPECT_EQ(out["hex"], (nlohmann::ordered_json{{"bt-item-1", "41 FF 01 42"}}));
}

// Runs on one `sim:FILE.json` take turns: each reads the file, changes the
// printer and writes the file back, and none writes over another's change.
TEST(ToolSimState, ConcurrentRunsOnOneFileKeepEveryChange) {
    const std::string file = StateFile();
    const std::pair<const char*, std::function<bool(const json&)>> changes[] = {
        {"interface-selection=7", [](const json& s) { return s["interfaceSelection"] == 7; }},
        {"usb-class=3", [](const json& s) { return s["usbClass"] == 3; }},
        {"bt-item-i=2", [](const json& s) { return s["bluetooth"]["I"] == "2"; }},
        {"baud-rate=9600", [](const json& s) { return s["baudRate"] == 9600; }},
        {"serial-item-2=0x22", [](const json& s) { return s["serialItem2"] == 0x22; }},
        {"serial-item-3=5", [](const json& s) { return s["serialItem3"] == 5; }},
        {"serial-item-4=6", [](const json& s) { return s["serialItem4"] == 6; }},
        {"bt-item-1=one", [](const json& s) { return s["bluetooth"]["1"] == "one"; }},
        {"bt-item-a=two", [](const json& s) { return s["bluetooth"]["A"] == "two"; }},
        {"bt-item-b=three", [](const json& s) { return s["bluetooth"]["B"] == "three"; }},
    };
    std::vector<std::unique_ptr<ToolProcess>> runs;
    for (const auto& [assignment, applied] : changes) {
        runs.push_back(std::make_unique<ToolProcess>(
            std::vector<std::string>{"--connect-timeout", "20000", "--port", "sim:" + file, "set", assignment}));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const ToolRun run = runs[i]->Wait();
        EXPECT_EQ(run.exitCode, 0) << changes[i].first << ": " << run.err;
    }
    std::ifstream saved(file);
    const json state = json::parse(saved)["state"];
    for (const auto& [assignment, applied] : changes) {
        EXPECT_TRUE(applied(state)) << assignment << " was lost: " << state.dump();
    }
}

TEST(ToolSimState, AFileInUseOrNotSavedIsAFailureNamingIt) {
    // A run that holds the file: every reply comes 1.5 s late.
    const std::string busy = StateFile({{"replyDelayMs", 1500}});
    TerminalRun holder({"--trace", "--timeout", "5000", "--port", "sim:" + busy, "show", "baud-rate"});
    ASSERT_TRUE(holder.WaitFor([](const std::string& out) { return out.find(" W ") != std::string::npos; }, 20s))
        << holder.Output();
    const ToolRun refused = RunTool({"--connect-timeout", "100", "--port", "sim:" + busy, "set", "usb-class=3"});
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(busy + " is in use by another run"));
    EXPECT_THAT(refused.out, Not(HasSubstr("written")));
    holder.Signal(SIGTERM);
    holder.Finish(20s);

    // The state cannot be written back: a link to a file in a folder that does not exist.
    const std::filesystem::path unwritable =
        std::filesystem::path(WriteTempFile("unused.json", "")).parent_path() / "dangling.json";
    std::filesystem::create_symlink(unwritable.parent_path() / "no-such-folder" / "state.json", unwritable);
    const ToolRun lost = RunTool({"--port", "sim:" + unwritable.string(), "set", "usb-class=3"});
    EXPECT_EQ(lost.exitCode, 1) << lost.err;
    EXPECT_THAT(lost.err, HasSubstr("state was not saved"));
    EXPECT_THAT(lost.err, HasSubstr("cannot write " + unwritable.string()));
}
