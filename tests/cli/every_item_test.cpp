// Every writable item of the host catalogue reaches the printer through
// `prnif set` and through a settings file, and `set` and files follow one set
// of rules: a new row of the catalogue is covered here without new test code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "item_cases.h"
#include "tool_process.h"

using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

// A printer in the simulator's default state, and its settings file.
struct Printer {
    Printer() : server({"--listen", "tcp:127.0.0.1:0"}) {}
    json Export() const {
        const ToolRun run = RunTool({"--port", server.Address(), "export", "--include-secrets", "-"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(run.out);
    }
    SimServer server;
};

// The interface items through `set NAME=VALUE`, the security items through
// `bt-security set KEY=VALUE`.
TEST(EveryItem, SetWritesEveryWritableItem) {
    Printer printer;
    const json before = printer.Export();
    for (const ItemCase& c : WritableItemCases(before)) {
        SCOPED_TRACE(c.row->name);
        const std::string& port = printer.server.Address();
        const ToolRun set =
            c.row->record == prnif::core::Record::Security
                ? RunTool({"--port", port, "bt-security", "set", std::string(c.row->fileKey) + "=" + c.text})
                : RunTool({"--port", port, "set", std::string(c.row->name) + "=" + c.text});
        EXPECT_EQ(set.exitCode, 0) << set.err;
        EXPECT_THAT(set.out, HasSubstr(std::string("written: ") + c.row->name + "\n"));
        EXPECT_EQ(FileValue(printer.Export(), *c.row), c.value);
    }
}

TEST(EveryItem, ASettingsFileWritesEveryWritableItem) {
    Printer printer;
    const std::vector<ItemCase> cases = WritableItemCases(printer.Export());
    const std::string file = WriteTempFile("every-item.json", FileOf(cases).dump());
    const ToolRun apply = RunTool({"--port", printer.server.Address(), "apply", file, "--json"});
    std::remove(file.c_str());
    ASSERT_EQ(apply.exitCode, 0) << apply.out << apply.err;
    const json report = json::parse(apply.out);
    ASSERT_EQ(report["items"].size(), cases.size());
    for (const json& item : report["items"]) {
        EXPECT_EQ(item["status"], "changed") << item.dump();
    }
    const json after = printer.Export();
    for (const ItemCase& c : cases) {
        EXPECT_EQ(FileValue(after, *c.row), c.value) << c.row->name;
    }
}

// One rule for every write, whether it comes from `set` or from a file.
TEST(EveryItem, SetAndFilesFollowTheSameRules) {
    Printer printer;
    const std::string& port = printer.server.Address();
    const auto applyFile = [&port](const json& items, std::vector<std::string> extra = {}) {
        const std::string file =
            WriteTempFile("rules.json", json{{"format", "prnif-settings"}, {"version", 1}, {"items", items}}.dump());
        std::vector<std::string> args = {"--port", port, "apply", file};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun run = RunTool(args);
        std::remove(file.c_str());
        return run;
    };
    // A baud rate outside the standard ones needs --force in both forms.
    const ToolRun set = RunTool({"--port", port, "set", "baud-rate=12345"});
    const ToolRun file = applyFile({{"baud-rate", 12345}});
    for (const ToolRun& refused : {set, file}) {
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_THAT(refused.err, HasSubstr("12345 is not a standard rate"));
        EXPECT_THAT(refused.err, HasSubstr("--force"));
    }
    EXPECT_THAT(file.err, HasSubstr("$.items['baud-rate']"));
    EXPECT_EQ(applyFile({{"baud-rate", 12345}}, {"--force"}).exitCode, 0);
    EXPECT_EQ(FileValue(printer.Export(), *prnif::core::FindItem("baud-rate")), 12345);
    // Item B's escapes: a backslash comes only before ',' or '\' in both forms.
    const ToolRun setB = RunTool({"--port", port, "set", "bt-item-b=a\\b"});
    const ToolRun fileB = applyFile({{"bt-item-b", "a\\b"}});
    for (const ToolRun& refused : {setB, fileB}) {
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_THAT(refused.err, HasSubstr("must be followed by ',' or '\\'"));
    }
}

// An unreachable printer is a connection failure (exit 3) for every command
// but check, whose 3 says that something differs: there it is exit 1.
TEST(EveryItem, CheckAndApplyReportAnUnreachablePrinterLikeEveryOtherCommand) {
    std::string closed;
    {
        SimServer probe({"--listen", "tcp:127.0.0.1:0"});
        closed = probe.Address();
    }
    const std::string file = WriteTempFile(
        "unreachable.json", json{{"format", "prnif-settings"}, {"version", 1}, {"items", {{"usb-class", 1}}}}.dump());
    for (const char* command : {"check", "apply", "show"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {"--port", closed, command};
        if (std::string(command) != "show") {
            args.push_back(file);
        }
        args.push_back("--json");
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, std::string(command) == "check" ? 1 : 3) << run.err;
        // One JSON document: the error object.
        const json error = json::parse(run.out);
        EXPECT_EQ(error["error"]["stage"], "connecting") << run.out;
        EXPECT_EQ(error["error"]["exit"], run.exitCode) << run.out;
    }
    std::remove(file.c_str());
}

} // namespace
