// prnif export, check and apply end to end: the real tool against `prnif sim`
// over TCP and a pseudo-terminal, one printer and a fleet, invalid files,
// check mode, and SIGINT/SIGTERM at many points of a slow apply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "find/printer_probe.h"

#include "item_cases.h"
#include "tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A printer unlike the simulator's default in every writable item; item 1 is
// not UTF-8, item B holds a comma, separators and a backslash.
json SourceState() {
    return {{"interfaceSelection", 259},
            {"usbClass", 4},
            {"baudRate", 115200},
            {"serialItem2", 9},
            {"serialItem3", 254},
            {"serialItem4", 7},
            {"bluetooth",
             {{"1", {67, 97, 102, 233, 32, 255}},
              {"A", "item A, copied: long enough to travel in three parts of 32"},
              {"B", {120, 44, 121, 31, 122, 31, 92}},
              {"I", "7"},
              {"R", "A"},
              {"S", "B"},
              {"T", "C"},
              {"U", "D"},
              {"V", "E"},
              {"W", "F"},
              {"X", "G"}}}};
}

std::string StateFile(const json& state, const json& options = json::object()) {
    static int serial = 0;
    return WriteTempFile("settings-state" + std::to_string(++serial) + ".json",
                         json{{"state", state}, {"options", options}}.dump());
}

std::string TempPath(const std::string& name) {
    const std::string path = WriteTempFile(name, "");
    ::unlink(path.c_str());
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountLines(const std::string& log, const std::string& text) {
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool SentSettingCommand(const std::string& log) {
    return CountLines(log, "<- enter user setting mode") + CountLines(log, "<- set ") +
               CountLines(log, "<- customized-value write") >
           0;
}

json Items(const std::string& fileText) {
    const json document = json::parse(fileText);
    return {{"items", document["items"]}, {"bluetoothSecurity", document.value("bluetoothSecurity", json())}};
}

std::string Export(const std::string& port, const std::string& path) {
    const ToolRun run = RunTool({"--port", port, "export", "--include-secrets", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadFile(path);
}

class SettingsOverLine : public ::testing::TestWithParam<std::string> {};

TEST_P(SettingsOverLine, ExportThenApplyGivesTheSameExportAndASecondApplyChangesNothing) {
    Served source("tcp", StateFile(SourceState()));
    const std::string file = TempPath("copy.json");
    const std::string exported = Export(source.port, file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a file with secrets is for its owner only";

    Served target(GetParam(), StateFile(json::object()));
    const ToolRun first = RunTool({"--port", target.port, "apply", file});
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("17 changed, 0 unchanged, 0 failed"));

    const ToolRun second = RunTool({"--port", target.port, "apply", file, "--json"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const json report = json::parse(second.out);
    EXPECT_EQ(report["changed"], false);
    for (const json& item : report["items"]) {
        EXPECT_EQ(item["status"], "unchanged") << item.dump();
        EXPECT_EQ(item["written"], false);
    }
    EXPECT_EQ(Items(Export(target.port, TempPath("again.json"))), Items(exported));
    const std::string log = target.server.Stop();
    // The first apply's session and the interface selection's own
    // transaction; the second apply and the exports sent no setting command.
    EXPECT_EQ(CountLines(log, "<- enter user setting mode"), 2) << log;
    EXPECT_EQ(CountLines(log, "<- leave user setting mode"), 2) << log;
}

INSTANTIATE_TEST_SUITE_P(Lines, SettingsOverLine, ::testing::Values("tcp", "serial", "dev"));

TEST(SettingsCli, CheckAndCheckModeReportDifferencesAndSendNoSettingCommand) {
    Served source("tcp", StateFile(SourceState()));
    const std::string file = TempPath("check.json");
    ASSERT_EQ(RunTool({"--port", source.port, "export", file}).exitCode, 0);
    EXPECT_THAT(ReadFile(file), Not(HasSubstr("bluetoothSecurity")));

    Served target("tcp", StateFile(json::object()));
    const ToolRun dryRun = RunTool({"--port", target.port, "apply", file, "--check", "--json"});
    EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
    const json report = json::parse(dryRun.out);
    EXPECT_EQ(report["check"], true);
    EXPECT_EQ(report["changed"], true);
    EXPECT_EQ(report["items"].size(), ItemCount(prnif::core::Record::Interface, true));

    const ToolRun check = RunTool({"--port", target.port, "check", file, "--json"});
    EXPECT_EQ(check.exitCode, 3) << check.err;
    const json differences = json::parse(check.out);
    EXPECT_EQ(differences["changed"], true);
    ASSERT_EQ(differences["items"].size(), ItemCount(prnif::core::Record::Interface, true));
    EXPECT_EQ(differences["items"][0], json({{"item", "serial-item-2"}, {"before", 1}, {"after", 9}}));
    EXPECT_EQ(differences["items"][6],
              json({{"item", "bt-item-b"}, {"before", "b-one,b-two"}, {"after", "x\\,y,z,\\\\"}}));

    const ToolRun table = RunTool({"--port", target.port, "check", file});
    EXPECT_EQ(table.exitCode, 3);
    EXPECT_THAT(table.out, HasSubstr("baud-rate"));
    EXPECT_THAT(table.out, HasSubstr(std::to_string(ItemCount(prnif::core::Record::Interface, true)) +
                                     " to change, 0 unchanged, 0 failed"));
    EXPECT_FALSE(SentSettingCommand(target.server.Stop()));

    // The same file against its own printer: nothing differs.
    EXPECT_EQ(RunTool({"--port", source.port, "check", file}).exitCode, 0);
}

TEST(SettingsCli, AnExportWithAnItemThePrinterDoesNotAnswerHoldsTheRestAndSaysSo) {
    // A printer without item 1 leaves its query unanswered.
    Served printer("tcp", StateFile({{"bluetooth", {{"1", nullptr}}}}));
    const std::string file = TempPath("partial.json");
    const ToolRun run = printer.Run({"--timeout", "300", "export", file});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("bt-item-1 not read: result -64"));
    const json exported = json::parse(ReadFile(file));
    EXPECT_FALSE(exported["items"].contains("bt-item-1"));
    EXPECT_EQ(exported["items"].size(), ItemCount(prnif::core::Record::Interface, true) - 1);
    EXPECT_THAT(exported["metadata"]["notRead"]["bt-item-1"].get<std::string>(), HasSubstr("-64"));
    EXPECT_EQ(exported["readOnly"]["bt-item-0"], "sim-item-0");
    // What it holds can be applied as it is.
    EXPECT_EQ(printer.Run({"check", file}).exitCode, 0);
}

TEST(SettingsCli, InvalidFilesAreRefusedBeforeAnyTrafficWithTheirPaths) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {R"({"format": "prnif-settings", "version": 1, "items": {"baud-rate": 0}})", "$.items['baud-rate']"},
        {R"({"format": "prnif-settings", "version": 2, "items": {}})", "$.version"},
        {R"({"format": "prnif-settings", "version": 1, "items": {"bt-item-b": "a\\q"}})", "$.items['bt-item-b']"},
        {R"({"format": "prnif-settings", "version": 1, "items": {}, "bluetoothSecurity": {"R": "**"}})",
         "$.bluetoothSecurity.R"},
        {R"({"format": "prnif-settings", "version": 1, "items": {"colour": "red"}})", "$.items"},
        {R"({"format": )", "$"},
    };
    Served target("tcp", StateFile(json::object()));
    int serial = 0;
    for (const auto& [text, path] : files) {
        const std::string file = WriteTempFile("bad" + std::to_string(++serial) + ".json", text);
        for (const char* command : {"check", "apply"}) {
            const ToolRun run = RunTool({"--port", target.port, command, file});
            EXPECT_EQ(run.exitCode, 2) << command << " " << text;
            EXPECT_THAT(run.err, HasSubstr(path + ": ")) << command << " " << text;
        }
        const ToolRun json = RunTool({"--port", target.port, "apply", file, "--json"});
        EXPECT_EQ(json.exitCode, 2);
        EXPECT_EQ(json::parse(json.out)["error"]["problems"][0]["path"], path) << json.out;
    }
    const std::string log = target.server.Stop();
    EXPECT_EQ(CountLines(log, "sim <-"), 0) << log;
}

// A port nobody listens on: bound once and closed again.
std::string DeadPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A printer busy with another client: it takes each connection and closes
// it at once, until the test ends.
class BusyPrinter {
public:
    BusyPrinter() {
        listener = ListenOnLoopback(&port);
        server = std::thread([this] {
            while (!stop) {
                pollfd entry{listener, POLLIN, 0};
                if (::poll(&entry, 1, 20) > 0) {
                    ::close(::accept(listener, nullptr, nullptr));
                }
            }
        });
    }
    ~BusyPrinter() {
        stop = true;
        server.join();
        ::close(listener);
    }
    std::string port;

private:
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread server;
};

TEST(SettingsCli, AFleetIsAppliedPrinterByPrinterAndOneFailureStopsNoOther) {
    const std::string different = StateFile({{"baudRate", 57600}, {"serialItem2", 5}});
    const std::string stateFile = StateFile(json::object(), {{"replyDelayMs", 2}});
    SimServer fleet({"--listen", "tcp:127.0.0.1:0", "--count", "4", "--state", stateFile, "--printer-state",
                     "3=" + different, "--log"});
    const std::vector<std::string> ports = fleet.Addresses(4);
    ASSERT_EQ(ports.size(), 4u);
    const std::string dead = DeadPort();
    const std::string portsFile =
        WriteTempFile("ports.txt", "# the shop\n" + ports[0] + " till-1\n" + ports[1] + "   till-2  # back room\n\n" +
                                       ports[2] + " till-3\n" + dead + " gone\n");
    const std::string file = WriteTempFile(
        "fleet.json",
        R"({"format": "prnif-settings", "version": 1, "items": {"baud-rate": 57600, "serial-item-2": 5}})");

    const ToolRun run =
        RunTool({"--port", ports[3], "--connect-timeout", "500", "apply", file, "--ports", portsFile, "--jobs", "2"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines.back(), "5 printers: 1 ok, 3 changed, 1 failed");
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    EXPECT_THAT(lines[0], HasSubstr("gone: failed: "));
    EXPECT_EQ(lines[1], ports[3] + ": changed: 2 changed, 0 unchanged, 0 failed");
    EXPECT_EQ(lines[2], "till-1: changed: 2 changed, 0 unchanged, 0 failed");
    EXPECT_EQ(lines[3], "till-2: changed: 2 changed, 0 unchanged, 0 failed");
    EXPECT_EQ(lines[4], "till-3: ok: nothing to change: all 2 items already hold the file's values");

    const ToolRun check = RunTool(
        {"--port", ports[0], "--port", ports[1], "--port", ports[2], "--port", ports[3], "check", file, "--json"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const json report = json::parse(check.out);
    EXPECT_EQ(report["summary"], json({{"printers", 4}, {"ok", 4}, {"failed", 0}, {"interrupted", 0}, {"differ", 0}}));
    ASSERT_EQ(report["printers"].size(), 4u);
    EXPECT_EQ(report["printers"][2]["name"], ports[2]);
    EXPECT_EQ(report["printers"][2]["report"], json({{"changed", false}, {"items", json::array()}}));

    // A printer out of reach has the exit and the error object a check of it
    // alone gives: check's 3 means "differs", so it is 1.
    const ToolRun unreachable =
        RunTool({"--port", ports[0], "--port", dead, "--connect-timeout", "500", "check", file, "--json"});
    EXPECT_EQ(unreachable.exitCode, 1) << unreachable.out << unreachable.err;
    const json gone = json::parse(unreachable.out)["printers"][1];
    EXPECT_EQ(gone["exit"], 1) << gone;
    EXPECT_EQ(gone["error"]["exit"], 1) << gone;
    EXPECT_EQ(gone["error"]["stage"], "connecting") << gone;
    EXPECT_FALSE(gone["error"]["message"].get<std::string>().empty()) << gone;
    EXPECT_FALSE(gone.contains("report")) << gone;

    const std::string log = fleet.Stop();
    EXPECT_EQ(CountLines(log, "sim[3] <- set"), 0) << "printer 3 already held the values";
    EXPECT_EQ(CountLines(log, "sim[1] <- set baud rate 57600"), 1);
    EXPECT_EQ(CountLines(log, "sim[4] <- set baud rate 57600"), 1);

    // Several printers are for check and apply only.
    EXPECT_EQ(RunTool({"--port", ports[0], "--port", ports[1], "show"}).exitCode, 2);
}

// Each printer of a fleet is counted once: one that changed an item and
// failed another is failed, and one that closes the connection at once (busy
// with another client) says so on its line and in its JSON.
TEST(SettingsCli, FleetPrintersAreCountedOnceAndABusyOneSaysWhy) {
    // The second printer falls silent after four replies: its first write is
    // confirmed, the second never is.
    const std::string halfway = StateFile(json::object(), {{"silentAfterReplies", 4}});
    SimServer fleet({"--listen", "tcp:127.0.0.1:0", "--count", "2", "--printer-state", "2=" + halfway});
    const std::vector<std::string> ports = fleet.Addresses(2);
    ASSERT_EQ(ports.size(), 2u);
    BusyPrinter busy;
    const std::string portsFile =
        WriteTempFile("ports.txt", ports[0] + " till-1\n" + ports[1] + " till-2\n" + busy.port + " till-3\n");
    const std::string file = WriteTempFile(
        "fleet.json",
        R"({"format": "prnif-settings", "version": 1, "items": {"baud-rate": 57600, "serial-item-2": 5}})");

    const ToolRun run = RunTool({"--timeout", "300", "apply", file, "--ports", portsFile, "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const json report = json::parse(run.out);
    EXPECT_EQ(report["summary"], json({{"printers", 3}, {"ok", 0}, {"changed", 1}, {"failed", 2}, {"interrupted", 0}}));
    ASSERT_EQ(report["printers"].size(), 3u);
    EXPECT_EQ(report["printers"][0]["exit"], 0);
    EXPECT_EQ(report["printers"][1]["exit"], 1);
    EXPECT_EQ(report["printers"][1]["report"]["changed"], true) << "one item was written and confirmed";
    EXPECT_EQ(report["printers"][2]["name"], "till-3");
    EXPECT_EQ(report["printers"][2]["error"]["message"], prnif::find::kClosedAtOnceText);
    EXPECT_EQ(report["printers"][2]["error"]["stage"], "connecting");

    const ToolRun check = RunTool({"--timeout", "300", "check", file, "--ports", portsFile});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("till-3: failed: closed the connection at once (busy with another client?)\n"));
    // The silent printer stays silent.
    EXPECT_THAT(check.out, HasSubstr("\n3 printers: 1 ok, 0 differ, 2 failed\n"));
}

// With --ports the report has the fleet's shape whatever the number of lines,
// with the printer's name; one --port alone gives the one printer's report.
TEST(SettingsCli, APortsFileOfOneLineGivesTheFleetShape) {
    Served target("tcp", StateFile(json::object()));
    const std::string portsFile = WriteTempFile("one.txt", target.port + " front-desk\n");
    const std::string file =
        WriteTempFile("one.json", R"({"format": "prnif-settings", "version": 1, "items": {"serial-item-2": 5}})");

    const ToolRun check = RunTool({"check", file, "--ports", portsFile, "--json"});
    EXPECT_EQ(check.exitCode, 3) << check.out << check.err;
    const json fleet = json::parse(check.out);
    ASSERT_EQ(fleet["printers"].size(), 1u) << check.out;
    EXPECT_EQ(fleet["printers"][0]["name"], "front-desk");
    EXPECT_EQ(fleet["printers"][0]["report"]["changed"], true);
    EXPECT_EQ(fleet["summary"], json({{"printers", 1}, {"ok", 0}, {"differ", 1}, {"failed", 0}, {"interrupted", 0}}));

    const ToolRun text = RunTool({"apply", file, "--ports", portsFile});
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_EQ(text.out,
              "front-desk: changed: 1 changed, 0 unchanged, 0 failed\n1 printer: 0 ok, 1 changed, 0 failed\n");

    const ToolRun single = RunTool({"--port", target.port, "check", file, "--json"});
    EXPECT_EQ(single.exitCode, 0) << single.out << single.err;
    EXPECT_EQ(json::parse(single.out), json({{"changed", false}, {"items", json::array()}}));
}

// More printers at a time than the open-file limit allows: the tool raises
// its soft limit to the hard one, serves as many at a time as fit and says
// so, and no printer fails for want of a descriptor.
TEST(SettingsCli, AFleetBeyondTheOpenFileLimitIsServedAsFarAsItFits) {
    const char* other = std::getenv("PRNIF_TOOL_UNDER_TEST");
    if (other != nullptr && *other != '\0') {
        GTEST_SKIP() << "the open-file limit is the native tool's";
    }
    constexpr int kPrinters = 48;
    SimServer fleet({"--listen", "tcp:127.0.0.1:0", "--count", std::to_string(kPrinters)});
    const std::vector<std::string> ports = fleet.Addresses(kPrinters);
    ASSERT_EQ(ports.size(), static_cast<size_t>(kPrinters));
    std::string lines;
    for (const std::string& port : ports) {
        lines += port + "\n";
    }
    const std::string portsFile = WriteTempFile("many.txt", lines);
    const std::string file =
        WriteTempFile("many.json", R"({"format": "prnif-settings", "version": 1, "items": {"usb-class": 2}})");

    // The tool alone runs with a hard limit of 40 descriptors (and a soft one of 20).
    ::setenv("PRNIF_TOOL_UNDER_TEST", "/usr/bin/prlimit --nofile=20:40 " PRNIF_TOOL_PATH, 1);
    const ToolRun run = RunTool({"check", file, "--ports", portsFile, "--jobs", "1024"});
    ::unsetenv("PRNIF_TOOL_UNDER_TEST");
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("prnif: serving 4 printers at a time, not 48: the open-file limit is 40"));
    EXPECT_THAT(run.out, HasSubstr("48 printers: 0 ok, 48 differ, 0 failed\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Too many open files")));
}

// A signal in the middle of a fleet's apply: the printers being written leave
// user setting mode, the ones not yet reached are never opened.
TEST(SettingsCli, AnInterruptedFleetLeavesEveryPrinterOutOfTheMode) {
    Served source("tcp", StateFile(SourceState()));
    const std::string file = TempPath("fleet-interrupted.json");
    Export(source.port, file);
    SimServer fleet({"--listen", "tcp:127.0.0.1:0", "--count", "6", "--state",
                     StateFile(json::object(), {{"replyDelayMs", 15}}), "--log"});
    const std::vector<std::string> ports = fleet.Addresses(6);
    ASSERT_EQ(ports.size(), 6u);
    std::vector<std::string> args = {"apply", file, "--jobs", "2"};
    for (const std::string& port : ports) {
        args.insert(args.begin(), {"--port", port});
    }
    ToolProcess apply(args);
    // Well inside the first two printers' apply (about 0.9 s each at this delay).
    std::this_thread::sleep_for(500ms);
    apply.Signal(SIGINT);
    const ToolRun run = apply.Wait();
    const std::string log = fleet.Stop();
    EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("6 printers: "));
    EXPECT_THAT(run.out, HasSubstr(" interrupted"));
    int untouched = 0;
    for (size_t k = 1; k <= ports.size(); ++k) {
        const std::string prefix = "sim[" + std::to_string(k) + "] <- ";
        const size_t lastEnter = log.rfind(prefix + "enter user setting mode");
        const size_t lastLeave = log.rfind(prefix + "leave user setting mode");
        if (lastEnter != std::string::npos) {
            EXPECT_NE(lastLeave, std::string::npos) << "printer " << k << "\n" << log;
            EXPECT_GT(lastLeave, lastEnter) << "printer " << k << "\n" << log;
        }
        if (log.find(prefix) == std::string::npos) {
            ++untouched;
            EXPECT_THAT(run.out, HasSubstr(ports[k - 1] + ": not started: interrupted"));
        }
    }
    EXPECT_GE(untouched, 1) << "with two at a time, some printers were not reached:\n" << run.out;
}

// SIGINT or SIGTERM at many points of a slow apply over a pseudo-terminal,
// with the tool's stderr on a terminal as in a shell: the tool exits 130 (or 0
// when it had finished), the printer has left user setting mode, and every item
// the report calls changed or not written is so on the printer.
TEST(SettingsCli, AnInterruptedApplyLeavesTheModeAndReportsWhatItApplied) {
    Served source("tcp", StateFile(SourceState()));
    const std::string file = TempPath("interrupted.json");
    Export(source.port, file);
    int interrupted = 0;
    for (int point = 0; point < 14; ++point) {
        Served target("serial", StateFile(json::object(), {{"replyDelayMs", 15}}));
        ToolProcess apply({"--port", target.port, "apply", file, "--json"}, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(60 * point));
        apply.Signal(point % 2 == 0 ? SIGINT : SIGTERM);
        const ToolRun run = apply.Wait();
        const std::string exported = Export(target.port, TempPath("after.json"));
        const std::string log = target.server.Stop();
        const std::string at = "signal after " + std::to_string(60 * point) + " ms:\n" + run.out + run.err + log;
        if (run.exitCode == -1) {
            // The signal came before the tool had its handlers: nothing was sent.
            EXPECT_FALSE(SentSettingCommand(log)) << at;
            continue;
        }
        ASSERT_TRUE(run.exitCode == 130 || run.exitCode == 0) << at;
        interrupted += run.exitCode == 130 ? 1 : 0;
        const json report = json::parse(run.out);
        if (report.contains("error")) {
            // Stopped before the apply began (while connecting): an error, and nothing sent.
            EXPECT_EQ(run.exitCode, 130) << at;
            EXPECT_EQ(report["error"]["stage"], "interrupted") << at;
            EXPECT_FALSE(SentSettingCommand(log)) << at;
            continue;
        }
        // The last enter is followed by a leave.
        EXPECT_GE(log.rfind("<- leave user setting mode"), log.rfind("<- enter user setting mode") + 1) << at;
        EXPECT_EQ(report["interrupted"], run.exitCode == 130) << at;
        const json now = json::parse(exported);
        for (const json& item : report["items"]) {
            const std::string name = item["item"];
            const json held =
                name.rfind("bt-security-", 0) == 0
                    ? now["bluetoothSecurity"][std::string(1, static_cast<char>(std::toupper(name.back())))]
                    : now["items"][name];
            if (item["status"] == "changed" || item["status"] == "unchanged") {
                EXPECT_EQ(held, json::parse(ReadFile(file))["items"].value(name, held)) << name << " " << at;
            } else if (!name.starts_with("bt-security-")) {
                EXPECT_EQ(item["written"], false) << name << " " << at;
                if (!item["before"].is_null()) { // null: interrupted before it was read
                    EXPECT_EQ(held, item["before"]) << name << " " << at;
                }
            }
        }
    }
    EXPECT_GE(interrupted, 3) << "most signals should have come while the apply ran";
}

} // namespace
