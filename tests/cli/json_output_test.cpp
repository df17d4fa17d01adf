// The tool's --json contract and its exit codes: one JSON document on stdout
// for every run with --json, failures as the one error object, and the exit
// codes of the README and of every --help taken from the tool's one table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unistd.h>

#include "cli/exit_codes.h"
#include "tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

namespace {

// json::parse refuses anything after the first document, so a second
// document (or a stray line) on stdout fails here.
json OneDocument(const ToolRun& run) {
    // With exceptions off, a parse error gives a discarded value, so the check below can fail with
    // the tool's whole output instead of an exception that shows none of it.
    json document = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "stdout is not one JSON document:\n" << run.out << run.err;
    return document;
}

// Takes `args` by value, so the caller's table keeps its placeholders. A key may be only part of
// an argument, and each key is replaced once per argument: "{DEAD}" becomes the address of the
// closed port.
std::vector<std::string> Replaced(std::vector<std::string> args, const std::map<std::string, std::string>& values) {
    for (std::string& arg : args) {
        for (const auto& [key, value] : values) {
            if (const size_t at = arg.find(key); at != std::string::npos) {
                arg.replace(at, key.size(), value);
            }
        }
    }
    return args;
}

// Splits at any run of white space, so "bt-item set" gives two arguments. Blank text gives an
// empty list, on which a caller must not use front().
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

TEST(ToolJson, EveryFailureWithJsonIsOneErrorDocumentWithEveryKey) {
    // Port 0 lets the system choose a free port. The server lives only inside the block, so its
    // address is well formed but has no listener by the time the tool runs.
    std::string dead;
    {
        SimServer probe({"--listen", "tcp:127.0.0.1:0"});
        dead = probe.Address();
    }
    const std::string good = WriteTempFile(
        "json-good.json", json{{"format", "prnif-settings"}, {"version", 1}, {"items", {{"usb-class", 1}}}}.dump());
    // A baud rate of 0 is refused while the file is read. The cases pair this file with the dead
    // port: stage "file" instead of "connecting" shows that the file is checked before the printer
    // is contacted.
    const std::string bad = WriteTempFile(
        "json-bad.json", json{{"format", "prnif-settings"}, {"version", 1}, {"items", {{"baud-rate", 0}}}}.dump());
    const std::string noPorts = WriteTempFile("json-no-ports.txt", "# no printer here\n");
    const std::map<std::string, std::string> values = {
        {"{DEAD}", dead}, {"{GOOD}", good}, {"{BAD}", bad}, {"{NOPORTS}", noPorts}};
    // `args` and `file` hold placeholders, since the paths and the address are known only at run
    // time. An empty `file` means that the error must name none.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* stage;
        const char* message;
        const char* file = ""; // the file the error names
    };
    const Case cases[] = {
        {{"--timeout", "0", "show", "--json"}, 2, "arguments", "--timeout"},
        {{"--timeout", "-5", "--json", "show"}, 2, "arguments", "--timeout"},
        {{"apply", "{GOOD}", "--jobs", "0", "--json"}, 2, "arguments", "--jobs"},
        {{"--json"}, 2, "arguments", "--json"},
        {{"--json", "--frobnicate", "show"}, 2, "arguments", "--frobnicate"},
        {{"show", "export", "--json"}, 2, "arguments", "one command per run"},
        {{"--port", "nope:x", "show", "--json"}, 2, "arguments", "unknown connection"},
        {{"--port", "{DEAD}", "--port", "{DEAD}", "show", "--json"}, 2, "arguments", "more than once"},
        {{"set", "baud-rate=9600", "--json"}, 2, "arguments", "--json"},
        {{"--port", "{DEAD}", "show", "--json"}, 3, "connecting", "cannot connect"},
        {{"--port", "{DEAD}", "export", "--json"}, 3, "connecting", "cannot connect"},
        {{"--port", "{DEAD}", "apply", "{GOOD}", "--json"}, 3, "connecting", "cannot connect"},
        // check's 3 says that something differs; a printer out of reach is its 1.
        {{"--port", "{DEAD}", "check", "{GOOD}", "--json"}, 1, "connecting", "cannot connect"},
        {{"--port", "{DEAD}", "check", "{BAD}", "--json"}, 2, "file", "not a valid settings file", "{BAD}"},
        {{"--port", "{DEAD}", "apply", "{GOOD}", "--ports", "{NOPORTS}", "--json"},
         2,
         "file",
         "names no printer",
         "{NOPORTS}"},
    };
    for (const Case& entry : cases) {
        const std::vector<std::string> args = Replaced(entry.args, values);
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, entry.exit) << run.err;
        const json document = OneDocument(run);
        // ASSERT ends the test here because `document` is const: indexing it by a key it lacks is
        // undefined, so "error" must be known to exist before the next line.
        ASSERT_TRUE(document.is_object() && document.size() == 1 && document.contains("error")) << run.out;
        const json& error = document["error"];
        // contains() tells an absent key from one that is null. `result`, for example, has no
        // value in these cases but must still be present.
        for (const char* key : {"exit", "result", "stage", "message", "file", "problems"}) {
            EXPECT_TRUE(error.contains(key)) << key << " missing:\n" << run.out;
        }
        // Compared with the code the process really gave, so the document and the exit status
        // cannot drift apart.
        EXPECT_EQ(error["exit"], run.exitCode);
        EXPECT_EQ(error["stage"], entry.stage);
        EXPECT_TRUE(error["result"].is_null());
        EXPECT_THAT(error["message"].get<std::string>(), HasSubstr(entry.message));
        // stderr says the same in words.
        EXPECT_THAT(run.err, HasSubstr("prnif: " + error["message"].get<std::string>()));
        EXPECT_TRUE(error["problems"].is_array());
        // The error names a file only when the file is at fault. Then stderr must not point to
        // --help, as the command line itself was right. at() throws if a case uses a placeholder
        // that `values` lacks.
        if (*entry.file != '\0') {
            EXPECT_EQ(error["file"], values.at(entry.file));
            EXPECT_THAT(run.err, Not(HasSubstr("--help")));
        } else {
            EXPECT_TRUE(error["file"].is_null());
            EXPECT_TRUE(error["problems"].empty());
        }
    }
    // An invalid file's problems, each with its JSON path.
    const json refused = OneDocument(RunTool({"--port", dead, "check", bad, "--json"}))["error"];
    ASSERT_EQ(refused["problems"].size(), 1u) << refused;
    EXPECT_EQ(refused["problems"][0]["path"], "$.items['baud-rate']");
    EXPECT_FALSE(refused["problems"][0]["message"].get<std::string>().empty());
    for (const std::string& file : {good, bad, noPorts}) {
        ::unlink(file.c_str());
    }
}

TEST(ToolJson, RunsThatSucceedWithJsonPrintOneDocumentToo) {
    // --json without a command is an error in the test above, but together with --version it
    // succeeds.
    const ToolRun version = RunTool({"--version", "--json"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(OneDocument(version)["version"].get<std::string>(), ::testing::StartsWith("prnif "));
    const ToolRun help = RunTool({"show", "--json", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(OneDocument(help)["help"].get<std::string>(), HasSubstr("Usage: "));
    // Against the built-in simulated printer; --json may come before the command.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show", "usb-class", "--json"},
                                                 std::vector<std::string>{"--json", "show", "usb-class"},
                                                 std::vector<std::string>{"--json", "bt-item", "get", "1", "--json"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const json document = OneDocument(run);
        // The commands differ in what they report, so either key will do; what matters is one
        // document that is not an error.
        EXPECT_TRUE(document.contains("items") || document.contains("text")) << run.out;
    }
}

// export FILE --json reports where the file went and what it holds, by item
// name: never a value, so never a secret.
TEST(ToolJson, ExportToAFileReportsWhatItWroteAndWhatItCouldNotRead) {
    // The null for item 1 makes that one item unreadable while the rest can be read. Q gets a
    // recognizable text, which can then be searched for in both the report and the file.
    const std::string state = WriteTempFile(
        "json-export-state.json", json{{"state", {{"bluetooth", {{"1", nullptr}, {"R", "Z"}, {"Q", "Sesame-4711"}}}}},
                                       {"options", json::object()}}
                                      .dump());
    SimServer printer({"--listen", "tcp:127.0.0.1:0", "--state", state});
    const std::string file = WriteTempFile("json-export.json", "");
    const ToolRun run =
        RunTool({"--port", printer.Address(), "--timeout", "300", "export", file, "--include-secrets", "--json"});
    // One unread item turns the exit code to 1, yet the file and the report are still written. The
    // item must appear under notRead with its result, and be missing from items.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json report = OneDocument(run);
    EXPECT_EQ(report["file"], file);
    EXPECT_EQ(report["port"], printer.Address());
    EXPECT_EQ(report["secretsIncluded"], true);
    EXPECT_EQ(report["notRead"]["bt-item-1"]["result"], -64) << run.out;
    EXPECT_FALSE(report["notRead"]["bt-item-1"]["message"].get<std::string>().empty());
    const std::vector<std::string> items = report["items"].get<std::vector<std::string>>();
    EXPECT_THAT(items, ::testing::Contains("baud-rate"));
    EXPECT_THAT(items, ::testing::Contains("bt-security-q"));
    EXPECT_THAT(items, Not(::testing::Contains("bt-item-1")));
    // The secret's name is listed above, but its value must not reach stdout, even with
    // --include-secrets.
    EXPECT_THAT(run.out, Not(HasSubstr("Sesame-4711")));
    // The file itself holds the secrets it was asked for.
    std::ifstream in(file);
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(in), {}), HasSubstr("Sesame-4711"));
    ::unlink(file.c_str());
    ::unlink(state.c_str());

    // A FILE that is the run's own standard output holds the settings file
    // there, the one document; no report follows it.
    const std::string link = WriteTempFile("json-export-stdout", "");
    ::unlink(link.c_str());
    // symlink() fails if the path exists, which is why the temporary file is removed first.
    // /proc/self is resolved by the process that opens it, so the link leads to the tool's stdout,
    // not the test's.
    ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
    const ToolRun through = RunTool({"--no-progress", "export", link, "--json"});
    EXPECT_EQ(through.exitCode, 0) << through.err;
    // A top-level "format" marks the settings file itself. Had a report followed, OneDocument
    // would already have failed on the second document.
    EXPECT_EQ(OneDocument(through)["format"], "prnif-settings") << through.out;
    ::unlink(link.c_str());
}

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// that.
std::string ReadSourceFile(const std::string& path) {
    std::ifstream in(std::string(PRNIF_SOURCE_DIR) + "/" + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExitCodes, TheReadmeTableIsTheToolsTable) {
    const std::string readme = ReadSourceFile("README.md");
    ASSERT_FALSE(readme.empty());
    // The table is matched as one block, so even a changed space fails. The message prints the
    // text the README needs.
    EXPECT_THAT(readme, HasSubstr(prnif::cli::ExitCodesMarkdown())) << "README.md's exit-status table must read:\n"
                                                                    << prnif::cli::ExitCodesMarkdown();
}

TEST(ExitCodes, EachCodeHasOneMeaningPerCommand) {
    for (const prnif::cli::CommandExitCodes& command : prnif::cli::ExitCodeTable()) {
        // A new set for each command: two commands may share a code, but codes 0, 2, 2 within one
        // command fail at the second 2, when insert() reports that nothing was added.
        std::set<int> seen;
        for (const prnif::cli::ExitCode& code : command.codes) {
            EXPECT_TRUE(seen.insert(code.code).second) << command.command << " gives " << code.code << " twice";
        }
        // Success and bad arguments can happen with every command, so 0 and 2 must both be listed.
        EXPECT_TRUE(seen.count(0) && seen.count(2)) << command.command;
    }
}

// Every command's --help ends with its codes from the table and names the
// program in its usage line.
TEST(ExitCodes, EachCommandsHelpGivesItsCodesAndTheProgramsName) {
    const ToolRun top = RunTool({"--help"});
    // This output decides below which commands are skipped, so the test cannot go on without it.
    ASSERT_EQ(top.exitCode, 0);
    EXPECT_THAT(top.out, ::testing::ContainsRegex("Usage: prnif(\\.exe)? \\[OPTIONS\\]"));
    const ToolRun none = RunTool({});
    EXPECT_THAT(none.err, ::testing::ContainsRegex("Usage: prnif(\\.exe)? \\[OPTIONS\\]"));
    for (const prnif::cli::CommandExitCodes& command : prnif::cli::ExitCodeTable()) {
        SCOPED_TRACE(command.command);
        std::vector<std::string> args = Words(command.command);
        // Only the first word is looked up, as the top help lists commands at the start of an
        // indented line. The space after it keeps "set" from matching "setting-mode".
        if (top.out.find("\n  " + args.front() + " ") == std::string::npos) {
            continue; // a build without this command (serve without the page)
        }
        args.push_back("--help");
        const ToolRun help = RunTool(args);
        ASSERT_EQ(help.exitCode, 0) << help.err;
        EXPECT_THAT(help.out, HasSubstr(prnif::cli::ExitCodesHelp(command.command)));
        // The command's name goes into the pattern unescaped, so it must hold no regex characters;
        // a hyphen is harmless there.
        EXPECT_THAT(help.out, ::testing::ContainsRegex("Usage: prnif(\\.exe)? " + command.command + " "));
    }
}

} // namespace
