// The tool never leaves the printer in user setting mode: the real binary on a
// pseudo-terminal is interrupted (Ctrl-C, SIGTERM, SIGHUP) at many points of a
// write against `prnif sim` with its replies delayed, and a late enter
// acknowledgement or a lost line is met with the leave command and a report of
// what was written. The simulator's state, saved when it stops, is the judge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
// GCC 12 at -O2 with the sanitizers takes a std::function inside the regex
// automaton for uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>

#include "tool_process.h"

using ::testing::HasSubstr;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

json ReadJson(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
}

// `prnif sim --listen` with a state file and options; its state is saved when it stops.
class Printer {
public:
    Printer(const Printer&) = delete;
    explicit Printer(const json& options)
        : stateFile(WriteTempFile("safety-" + std::to_string(++serial) + ".json", json{{"options", options}}.dump())),
          savedFile(stateFile + ".saved"),
          server({"--listen", "tcp:127.0.0.1:0", "--state", stateFile, "--save-state", savedFile, "--log"}) {}
    const std::string& Port() const { return server.Address(); }
    // Stops the server and returns its state.
    json StopAndReadState() {
        log = server.Stop();
        const json state = ReadJson(savedFile)["state"];
        std::remove(savedFile.c_str());
        return state;
    }
    std::string log;

private:
    static inline int serial = 0;
    std::string stateFile;
    std::string savedFile;
    SimServer server;
};

// An item of the write, where its new value shows in the simulator's state.
struct Item {
    const char* assignment;
    const char* name;
    std::function<bool(const json& state)> applied;
};

const std::vector<Item>& SetItems() {
    static const std::vector<Item> items = {
        {"usb-class=3", "usb-class", [](const json& s) { return s["usbClass"] == 3; }},
        {"serial-item-2=0x22", "serial-item-2", [](const json& s) { return s["serialItem2"] == 0x22; }},
        {"bt-item-1=Changed", "bt-item-1", [](const json& s) { return s["bluetooth"]["1"] == "Changed"; }},
        {"baud-rate=9600", "baud-rate", [](const json& s) { return s["baudRate"] == 9600; }},
        {"interface-selection=7", "interface-selection", [](const json& s) { return s["interfaceSelection"] == 7; }},
    };
    return items;
}

// The tool's report line for an item: true written, false not written.
std::optional<bool> Reported(const std::string& output, const std::string& name) {
    std::smatch match;
    if (std::regex_search(output, match, std::regex("(^|\\n|\\r|\\^C)(not )?written: " + name + "( |\\n)"))) {
        return !match[2].matched;
    }
    return std::nullopt;
}

// After the last progress bar drawn, the line was cleared ("\r", spaces, "\r").
bool ProgressBarCleared(const std::string& output) {
    const size_t lastBar = output.rfind('%');
    if (lastBar == std::string::npos) {
        return true;
    }
    return std::regex_search(output.substr(lastBar), std::regex("\\r +\\r"));
}

size_t CountLines(const std::string& output, const std::string& prefix) {
    size_t count = 0;
    for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST(SettingModeSafety, InterruptedAnywhereTheReportMatchesThePrinterAndTheModeIsLeft) {
    std::vector<std::string> args = {"--trace", "--port", "", "set"};
    for (const Item& item : SetItems()) {
        args.push_back(item.assignment);
    }
    // How many trace lines an uninterrupted run writes: the points to stop at.
    size_t traceLines = 0;
    {
        Printer printer(json{{"replyDelayMs", 120}});
        args[2] = printer.Port();
        TerminalRun run(args);
        ASSERT_EQ(run.Finish(20s), 0) << run.Output();
        traceLines = CountLines(run.Output(), "trace ");
        const json state = printer.StopAndReadState();
        EXPECT_FALSE(state["userSettingMode"]);
        for (const Item& item : SetItems()) {
            EXPECT_TRUE(item.applied(state)) << item.name;
            EXPECT_EQ(Reported(run.Output(), item.name), true) << item.name;
        }
    }
    ASSERT_GT(traceLines, 10u);
    int inside = 0; // signals that came while the run was still under way
    for (size_t point = 1; point <= traceLines; point += 2) {
        const int signal = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[point % 3];
        SCOPED_TRACE("signal " + std::to_string(signal) + " after trace line " + std::to_string(point));
        Printer printer(json{{"replyDelayMs", 120}});
        args[2] = printer.Port();
        TerminalRun run(args);
        ASSERT_TRUE(run.WaitFor([&](const std::string& out) { return CountLines(out, "trace ") >= point; }, 20s))
            << run.Output();
        if (signal == SIGINT) {
            run.TypeCtrlC();
        } else {
            run.Signal(signal);
        }
        const int code = run.Finish(20s);
        const std::string& out = run.Output();
        const json state = printer.StopAndReadState();
        EXPECT_FALSE(state["userSettingMode"]) << out << printer.log;
        ASSERT_TRUE(code == 130 || code == 0) << code << "\n" << out;
        if (code == 0 && out.find("came after the last write: it stopped nothing") != std::string::npos) {
            ++inside; // after the last write: complete, and the mode left
        }
        if (code == 130) {
            ++inside;
            EXPECT_THAT(out, HasSubstr("interrupted by SIG"));
            EXPECT_TRUE(std::regex_search(
                out, std::regex("told to leave user setting mode|was not entered|has left user setting mode")))
                << out;
        }
        for (const Item& item : SetItems()) {
            const std::optional<bool> reported = Reported(out, item.name);
            ASSERT_TRUE(reported.has_value()) << item.name << "\n" << out;
            EXPECT_EQ(*reported, item.applied(state)) << item.name << "\n" << out;
        }
        EXPECT_TRUE(ProgressBarCleared(out)) << out;
    }
    // Most points fell inside the run.
    EXPECT_GE(inside, static_cast<int>(traceLines / 4));
}

TEST(SettingModeSafety, EveryWritingCommandLeavesTheModeWhenInterruptedWhileThePrinterAcknowledges) {
    const std::vector<std::vector<std::string>> commands = {
        {"set", "usb-class=4"},
        {"bt-item", "set", "1", "41 42"},
        {"bt-security", "set", "R=1"},
        {"setting-mode", "enter"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(::testing::PrintToString(command));
        Printer printer(json{{"replyDelayMs", 400}});
        std::vector<std::string> args = {"--trace", "--port", printer.Port()};
        args.insert(args.end(), command.begin(), command.end());
        TerminalRun run(args);
        // The enter command has gone out; its acknowledgement is 400 ms away.
        ASSERT_TRUE(run.WaitFor(
            [](const std::string& out) {
                return out.find("W 0x00000000 8: 1D 28 45 03 00 01 49 4E") != std::string::npos;
            },
            20s))
            << run.Output();
        run.TypeCtrlC();
        EXPECT_EQ(run.Finish(20s), 130) << run.Output();
        EXPECT_THAT(run.Output(), HasSubstr("the printer was told to leave user setting mode"));
        EXPECT_TRUE(ProgressBarCleared(run.Output())) << run.Output();
        EXPECT_FALSE(printer.StopAndReadState()["userSettingMode"]) << printer.log;
    }
}

TEST(SettingModeSafety, ALateEnterAcknowledgementIsAnsweredWithTheLeaveCommand) {
    // The printer enters at once but acknowledges after the tool gave up.
    Printer printer(json{{"replyDelayMs", 1500}});
    const ToolRun run = RunTool({"--timeout", "300", "--port", printer.Port(), "set", "baud-rate=9600"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_LT(run.took, 1400ms);
    EXPECT_THAT(run.out, HasSubstr("not written: baud-rate"));
    EXPECT_THAT(run.err, HasSubstr("entering user setting mode: result -64"));
    EXPECT_THAT(run.err, HasSubstr("the printer was told to leave user setting mode"));
    const json state = printer.StopAndReadState();
    EXPECT_FALSE(state["userSettingMode"]) << printer.log;
    EXPECT_EQ(state["baudRate"], 38400);
}

TEST(SettingModeSafety, APartialWriteNamesWhatWasWrittenAndWhatNot) {
    // The in-process printer drops the line after its fifth write: the enter,
    // the USB class and bt-item-1 (each after its opening command) get through.
    const std::string file = WriteTempFile("partial.json", json{{"options", {{"disconnectAfterWrites", 5}}}}.dump());
    const ToolRun run = RunTool({"--port", "sim:" + file, "set", "usb-class=3", "baud-rate=9600", "bt-item-1=abc"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    EXPECT_THAT(run.out, HasSubstr("written: usb-class\n"));
    EXPECT_THAT(run.out, HasSubstr("written: bt-item-1\n"));
    EXPECT_THAT(run.out, HasSubstr("not written: baud-rate (writing baud-rate: result -60"));
    EXPECT_THAT(run.err, HasSubstr("could not tell the printer to leave user setting mode"));
    EXPECT_THAT(run.err, HasSubstr("it may still be in it: run `prnif setting-mode exit`"));
    // The file holds what the printer applied.
    const json state = ReadJson(file)["state"];
    EXPECT_EQ(state["usbClass"], 3);
    EXPECT_EQ(state["bluetooth"]["1"], "abc");
    EXPECT_EQ(state["baudRate"], 38400);
}

// The security items go out as one command each, R to X, after the enter and
// the read of Q to X (nine writes). The line drops after some of them: each
// item's line says what the printer holds.
TEST(SettingModeSafety, ASecurityWriteCutShortReportsEachItemAsThePrinterHoldsIt) {
    struct Case {
        const char* name;
        json options;
        int exitCode;
        std::vector<std::string> lines;
        const char* r; // what the saved state holds for R, S and X
        const char* s;
        const char* x;
    };
    const Case cases[] = {
        {"after R",
         {{"disconnectAfterWrites", 10}},
         5,
         {"written: bt-security-r\n", "not written: bt-security-s (", "not written: bt-security-x ("},
         "7",
         "0",
         "5"},
        {"after S",
         {{"disconnectAfterWrites", 11}},
         5,
         {"written: bt-security-r\n", "written: bt-security-s\n", "not written: bt-security-x ("},
         "7",
         "2",
         "5"},
        // Four bytes a write: the command of R is cut after its first half.
        {"inside R",
         {{"maxWriteBytes", 4}, {"disconnectAfterWrites", 19}},
         1,
         {"may have been sent: bt-security-r (only part of its command went out", "not written: bt-security-s (",
          "not written: bt-security-x ("},
         "1",
         "0",
         "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteTempFile("security-cut.json", json{{"options", c.options}}.dump());
        const ToolRun run = RunTool({"--port", "sim:" + file, "bt-security", "set", "R=7", "S=0x32", "X=3"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const std::string& line : c.lines) {
            EXPECT_THAT(run.out, HasSubstr(line));
        }
        const json bluetooth = ReadJson(file)["state"]["bluetooth"];
        EXPECT_EQ(bluetooth["R"], c.r);
        EXPECT_EQ(bluetooth["S"], c.s);
        EXPECT_EQ(bluetooth["X"], c.x);
    }
}

TEST(SettingModeSafety, TheProgressBarFitsANarrowTerminal) {
    // On a 40-column terminal a wider bar would wrap and leave a trail of bars.
    Printer printer(json{{"replyDelayMs", 20}});
    TerminalRun run({"--port", printer.Port(), "set", "usb-class=3", "bt-item-1=narrow"}, 40);
    ASSERT_EQ(run.Finish(20s), 0) << run.Output();
    size_t widest = 0;
    size_t start = 0;
    const std::string& out = run.Output();
    for (size_t at = 0; at <= out.size(); ++at) {
        if (at == out.size() || out[at] == '\r' || out[at] == '\n') {
            widest = std::max(widest, at - start);
            start = at + 1;
        }
    }
    EXPECT_THAT(out, HasSubstr("%"));
    EXPECT_LT(widest, 40u) << out;
}
