// `prnif find` end to end: the real tool finds the speed of `prnif sim --pty
// --baud N`, sweeps loopback ranges served by `prnif sim --listen`, and refuses
// bad input with exit 2 before sending anything. Sweeps go to 127.0.0.0/8 only.
#include <cctype>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include <pty.h>
#include <unistd.h>

#include "tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The only way these tests name a sweep: FIRST-LAST with both ends written
// out in 127.0.0.0/8, or a block of it no wider than a /8.
std::string LoopbackSweep(const std::string& range, const std::string& port) {
    const size_t split = range.find_first_of("-/");
    const bool loopback =
        range.rfind("127.", 0) == 0 &&
        (split == std::string::npos || (range[split] == '-' && range.compare(split + 1, 4, "127.") == 0) ||
         (range[split] == '/' && std::stoi(range.substr(split + 1)) >= 8));
    if (!loopback) {
        throw std::logic_error("the find tests sweep loopback addresses only, not " + range);
    }
    return "tcp:" + range + ":" + port;
}

std::string PortOf(const std::string& address) {
    return address.substr(address.rfind(':') + 1);
}

TEST(ToolFind, FindsTheSpeedOfAPrinterOnAPseudoTerminal) {
    SimServer sim({"--pty", "--baud", "19200", "--log"});
    const std::string pty = sim.Address();
    const ToolRun find = RunTool({"find", "serial:" + pty});
    ASSERT_EQ(find.exitCode, 0) << find.err;
    const std::string address = "serial:" + pty + "?baud=19200";
    EXPECT_EQ(find.out, address + "  interface-selection 2, name \"Simulated Printer\"\n");
    EXPECT_THAT(find.err, HasSubstr("use --port " + address));
    EXPECT_LT(find.took, 10s);

    // The address found works for any command; the wrong speed gets no reply.
    const ToolRun show = RunTool({"--port", address, "show", "--json", "baud-rate"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(json::parse(show.out)["items"]["baud-rate"], 19200);
    const ToolRun wrong = RunTool({"--port", "serial:" + pty + "?baud=9600", "show", "interface-selection"});
    EXPECT_EQ(wrong.exitCode, 1);

    // Every run gave the port its settings back: its own rate (38400, the
    // simulator's terminal) comes first again, not the 9600 of the last run,
    // and 19200 is found again.
    const ToolRun again = RunTool({"find", "serial:" + pty, "--json"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const json report = json::parse(again.out);
    EXPECT_EQ(report["printers"], json::parse(R"([{"address": ")" + address +
                                              R"(", "interfaceSelection": 2, "name": "Simulated Printer"}])"));
    EXPECT_EQ(report["attempts"].front()["baudRate"], 38400);
    EXPECT_EQ(report["attempts"].front()["outcome"], "garbled");
    EXPECT_EQ(report["attempts"].back()["baudRate"], 19200);

    // Detection read only: the printer never entered user setting mode.
    const std::string log = sim.Stop();
    EXPECT_THAT(log, Not(HasSubstr("user setting mode")));
    EXPECT_THAT(log, HasSubstr("client at 9600 bit/s, printer at 19200: both ways garbled"));
    EXPECT_THAT(log, HasSubstr("client at 19200 bit/s, the printer's rate"));
}

TEST(ToolFind, ALineSettingThePortRefusesIsReportedNotTakenForAWrongRate) {
    // The terminal cannot be set to the rate named first: that rate is said
    // to be refused, apart from the rates tried without an answer.
    SimServer sim({"--pty", "--baud", "1200"});
    const ToolRun find = RunTool({"find", "serial:" + sim.Address() + "?baud=12345", "--probe-timeout", "20"});
    EXPECT_EQ(find.exitCode, 0) << find.err;
    EXPECT_THAT(find.err, HasSubstr("12345 bit/s: serial:"));
    EXPECT_THAT(find.err, HasSubstr("is not a standard rate"));
    // On a line where nothing answers, the summary keeps the two apart.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const ToolRun none = RunTool({"find", std::string("serial:") + name + "?baud=12345", "--probe-timeout", "1"});
    ::close(master);
    ::close(slave);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.err, HasSubstr("at any rate tried (38400, 9600, 115200, 19200, 57600, 4800, 2400, 1200); the port "
                                    "could not be set up at 12345 (see above)"))
        << none.err;
}

TEST(ToolFind, SweepsALoopbackRangeAndCountsWhatItFound) {
    SimServer first({"--listen", "tcp:127.0.0.2:0"});
    const std::string port = PortOf(first.Address());
    SimServer second({"--listen", "tcp:127.0.0.3:" + port});
    SimServer third({"--listen", "tcp:127.0.0.5:" + port});

    const ToolRun sweep = RunTool({"find", LoopbackSweep("127.0.0.2-127.0.0.7", port), "--json"});
    ASSERT_EQ(sweep.exitCode, 0) << sweep.err;
    const json report = json::parse(sweep.out);
    ASSERT_EQ(report["printers"].size(), 3u);
    EXPECT_EQ(report["printers"][0]["address"], "tcp:127.0.0.2:" + port);
    EXPECT_EQ(report["printers"][1]["address"], "tcp:127.0.0.3:" + port);
    EXPECT_EQ(report["printers"][2]["address"], "tcp:127.0.0.5:" + port);
    EXPECT_EQ(report["printers"][2]["name"], "Simulated Printer");
    const json& summary = report["summary"];
    EXPECT_EQ(summary["addresses"], 6);
    EXPECT_EQ(summary["confirmed"], 3);
    EXPECT_EQ(summary["refused"], 3);
    EXPECT_EQ(summary["timedOut"], 0);
    EXPECT_EQ(summary["notPrinter"], 0);

    // Text form: one line per printer on stdout, the counts on stderr.
    const ToolRun text = RunTool({"find", LoopbackSweep("127.0.0.2-127.0.0.3", port)});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "tcp:127.0.0.2:" + port + "  interface-selection 2, name \"Simulated Printer\"\n" +
                            "tcp:127.0.0.3:" + port + "  interface-selection 2, name \"Simulated Printer\"\n");
    EXPECT_THAT(text.err, HasSubstr("2 addresses"));
    EXPECT_THAT(text.err, HasSubstr("2 printers confirmed"));

    // A range with no printer in it: exit 1, everything counted as refused.
    const ToolRun empty = RunTool({"find", LoopbackSweep("127.0.0.6-127.0.0.9", port)});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_THAT(
        empty.err,
        HasSubstr("0 printers confirmed, 0 open but not a printer, 0 closed the connection at once, 4 refused"));
}

TEST(ToolFind, BadInputIsAUsageErrorAndSendsNothing) {
    // A printer listens inside every range below; the log shows no client ever came.
    SimServer watcher({"--listen", "tcp:127.0.0.2:0", "--log"});
    const std::string port = PortOf(watcher.Address());
    const std::string plainFile = WriteTempFile("not-a-tty.txt", "text");
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"find", "tcp:127.0.0.0/33:" + port}, "not an IPv4 block in CIDR notation"},
        {{"find", "tcp:127.0.0/24:" + port}, "not an IPv4 block in CIDR notation"},
        {{"find", "tcp:127.0.0.300/24:" + port}, "not an IPv4 block"},
        {{"find", "tcp:127.0.0.9-127.0.0.1:" + port}, "ends before it starts"},
        {{"find", "tcp:127.0.0.0/24:99999"}, "must be a number from 1 to 65535"},
        {{"find", "tcp:127.0.0.0/15:" + port}, "more than 65536; give --force"},
        {{"find", "tcp:127.0.0.0-127.1.0.1:" + port}, "more than 65536; give --force"},
        {{"find", "serial:/dev/null"}, "/dev/null is not a serial port or terminal"},
        {{"find", "serial:" + plainFile}, "is not a serial port or terminal"},
        {{"find", "serial:/dev/null?baud=fast"}, "baud must be a whole number"},
        {{"find", "sim:" + plainFile}, "find: takes serial:DEV"},
        {{"find", "--jobs", "0", LoopbackSweep("127.0.0.2-127.0.0.2", port)}, "jobs"},
        {{"sim", "--listen", "tcp:0", "--baud", "9600"}, "--baud needs --pty"},
        {{"sim", "--pty", "--baud", "12345"}, "no rate a terminal can be set to"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun run = RunTool(args, 10s);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr(message));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_THAT(watcher.Stop(), Not(HasSubstr("client connected")));
}

TEST(ToolFind, WithoutATargetListsThePortsButNoPseudoTerminal) {
    SimServer sim({"--pty"}); // a pseudo-terminal exists while the list is made
    const ToolRun list = RunTool({"find", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json ports = json::parse(list.out);
    ASSERT_TRUE(ports.is_array());
    for (const json& port : ports) {
        const std::string device = port["device"];
        EXPECT_EQ(device.rfind("/dev/pts/", 0), std::string::npos) << device;
        EXPECT_EQ(port["address"], (port["kind"] == "usb-printer" ? "dev:" : "serial:") + device);
        if (port.contains("usb")) {
            EXPECT_EQ(port["usb"]["vendorId"].get<std::string>().size(), 4u);
        }
    }
    EXPECT_THAT(list.err, HasSubstr("prnif: find: "));
}

// prnif.exe lists the COM ports Windows names under HARDWARE\DEVICEMAP\SERIALCOMM.
// The Wine stage registers its COM port (PRNIF_TOOL_COM_LINK, com9) the way Wine
// configures ports, so Wine names it there as Windows names a real one; the
// list must hold it. (Only listed: COM1 is Wine's /dev/ttyS0, never probed.)
TEST(ToolFind, TheWindowsListHoldsTheComPortsTheSystemNames) {
    if (Served::ComLink().empty()) {
        GTEST_SKIP() << "the Windows tool's port list";
    }
    Served printer("serial", WriteTempFile("listed-port.json", "{}"));
    std::string name = Served::ComLink().substr(Served::ComLink().rfind('/') + 1);
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const ToolRun list = RunTool({"find", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json ports = json::parse(list.out);
    ASSERT_TRUE(ports.is_array()) << list.out;
    size_t listed = 0;
    for (const json& port : ports) {
        if (port["device"] == name) {
            ++listed;
            EXPECT_EQ(port["address"], "serial:" + name);
            EXPECT_EQ(port["kind"], "serial");
        }
    }
    EXPECT_EQ(listed, 1u) << list.out;
    const ToolRun text = RunTool({"find"});
    EXPECT_THAT(text.out, HasSubstr("serial:" + name + " "));
}

TEST(ToolFind, ASingleAddressIsAskedOnce) {
    SimServer sim({"--listen", "tcp:127.0.0.2:0"});
    const ToolRun found = RunTool({"find", sim.Address()});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, sim.Address() + "  interface-selection 2, name \"Simulated Printer\"\n");
    sim.Stop();
    const ToolRun gone = RunTool({"find", sim.Address()});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_THAT(gone.err, HasSubstr("cannot connect"));
}

} // namespace

namespace {

TEST(ToolFind, TimeoutIsTheProbeTimeOutOfASingleAddress) {
    const std::string state = WriteTempFile("find-silent.json", R"({"options": {"silent": true}})");
    SimServer sim({"--listen", "tcp:127.0.0.2:0", "--state", state});
    const ToolRun quick = RunTool({"--timeout", "100", "find", sim.Address(), "--json"});
    EXPECT_EQ(quick.exitCode, 1);
    EXPECT_EQ(json::parse(quick.out)["probe"]["outcome"], "silent");
    EXPECT_EQ(json::parse(quick.out)["probe"]["result"], -64);
    // The default of 500 ms would make the probe take at least that long.
    EXPECT_LT(quick.took, 450ms);
}

} // namespace
