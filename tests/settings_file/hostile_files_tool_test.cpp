// The prnif tool against files made to hurt it, end to end: every hostile
// settings file is refused by `check` and `apply` with exit 2 and its JSON
// path before the printer hears a byte, and the files the tool and the
// simulator write cannot be redirected, leave links as links and never
// replace what is no regular file (standard output by a link to it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "../cli/tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A folder of the test's own, removed with everything in it.
class TempFolder {
public:
    // The name joins the process id and the running test's name, so parallel test processes and
    // the tests of one process each get their own folder. It must be created inside a running
    // test, as current_test_info() is null outside one.
    TempFolder()
        : path(fs::temp_directory_path() / ("prnif-hostile-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(path);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links to
    // /proc/self/fd/1 or to other files are removed as links.
    ~TempFolder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    // The unnamed stream is destroyed at the end of its statement, so the text is flushed and the
    // file closed before the path is handed out. A name with a folder in it, such as
    // "kept/secrets.json", needs that folder to exist first.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return *this / name;
    }
    fs::path path;
};

// A file that cannot be opened gives an empty string here, which the callers' json::parse then
// refuses by throwing.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both arguments are raw JSON text and not json values, because a json object cannot hold a key
// twice and 1e309 has no double to be stored in. `extra` follows the items directly and so brings
// its own comma: Document("{}", ", \"a\": 1") ends in "items": {}, "a": 1}.
std::string Document(const std::string& items, const std::string& extra = "") {
    return R"({"format": "prnif-settings", "version": 1, "items": )" + items + extra + "}";
}

// The table outlives any one test's folder, so a row holds a function that makes its file once a
// folder exists, not a finished path.
struct HostileFile {
    const char* what;
    // The file's path, made in the test's folder.
    std::function<std::string(const TempFolder&)> make;
    std::string path;    // the JSON path of the (first) problem
    const char* message; // what its message says
};

// Nested(3) is "[[[]]]". Built as text, it needs no recursion here however great the depth.
std::string Nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

const std::vector<HostileFile>& HostileFileTable() {
    // The returned function is kept in the static table and runs long after this call has ended,
    // so it captures the name and the body by value.
    const auto text = [](const char* name, std::string body) {
        return [name, body](const TempFolder& folder) { return folder.Write(name, body); };
    };
    // In the nesting rows the path stops at level 17, the first beyond 16. With the document as
    // level 1, metadata is 2 and x is 3, so fourteen [0] steps lead to 17; an array as the whole
    // file takes sixteen. The binary row gives its length, 7, because the string would otherwise
    // end at its first NUL byte.
    static const std::vector<HostileFile> files = {
        {"100000 arrays in metadata",
         text("deep.json", Document("{}", R"(, "metadata": {"x": )" + Nested(100000) + "}")),
         "$.metadata.x[0][0][0][0][0][0][0][0][0][0][0][0][0][0]", "nested deeper than 16 levels"},
        {"100000 arrays as the file", text("deep-top.json", Nested(100000)),
         "$[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]", "nested deeper than 16 levels"},
        {"a valid file of 2 MiB",
         text("huge.json", Document("{}", R"(, "metadata": {"x": ")" + std::string(2 << 20, 'x') + "\"}")), "$",
         "larger than 1048576 bytes (1 MiB)"},
        {"/dev/zero", [](const TempFolder&) { return std::string("/dev/zero"); }, "$",
         "/dev/zero is larger than 1048576 bytes"},
        {"a number no double holds", text("big-number.json", Document(R"({"baud-rate": 1e309})")),
         "$.items['baud-rate']", "the number 1e309 is out of range"},
        {"a negative number no double holds in metadata",
         text("small-number.json", Document("{}", R"(, "metadata": {"a": -1e400})")), "$.metadata.a",
         "the number -1e400 is out of range"},
        {"items twice", text("items-twice.json", Document("{}", R"(, "items": {"baud-rate": 9600})")), "$.items",
         "given more than once"},
        {"the baud rate twice", text("baud-twice.json", Document(R"({"baud-rate": 9600, "baud-rate": 19200})")),
         "$.items['baud-rate']", "given more than once"},
        {"version 2", text("v2.json", R"({"format": "prnif-settings", "version": 2, "items": {}})"), "$.version",
         "this file is format version 2; this prnif reads version 1"},
        {"metadata holding an object", text("meta-object.json", Document("{}", R"(, "metadata": {"x": {"y": 1}})")),
         "$.metadata.x", "a text of at most 256 characters, a number or true/false"},
        {"a directory", [](const TempFolder& folder) { return folder.path.string(); }, "$", "is a directory"},
        {"a missing file", [](const TempFolder& folder) { return folder / "missing.json"; }, "$",
         "No such file or directory"},
        {"an empty file", text("empty.json", ""), "$", "the file is empty"},
        {"bytes that are no text", text("binary.json", std::string("\x7F\x45\x4C\x46\0\0\xFF", 7)), "$",
         "not valid JSON at line 1, column 1"},
        {"a text that is not UTF-8",
         text("latin1.json", Document(R"({"bt-item-1": "caf)"
                                      "\xE9"
                                      R"("})")),
         "$", "not valid JSON"},
    };
    return files;
}

// One simulated printer for the whole table: its log must stay silent.
TEST(HostileFiles, AreRefusedWithExit2AndTheirPathBeforeAnyTraffic) {
    TempFolder folder;
    const std::string state = folder.Write("state.json", R"({"state": {}, "options": {}})");
    // Declared after the folder, the printer is destroyed before it, so its state file is still
    // there for as long as it runs.
    SimServer printer({"--listen", "tcp:127.0.0.1:0", "--state", state, "--log"});
    for (const HostileFile& file : HostileFileTable()) {
        const std::string path = file.make(folder);
        for (const char* command : {"check", "apply"}) {
            const ToolRun run = RunTool({"--port", printer.Address(), "--no-progress", command, path});
            EXPECT_EQ(run.exitCode, 2) << file.what << ", " << command << ":\n" << run.err;
            // The ": " after the path keeps a shorter path from passing for a longer one:
            // "$.items: " is not found in "$.items['baud-rate']: ".
            EXPECT_THAT(run.err, HasSubstr(file.path + ": ")) << file.what << ", " << command;
            EXPECT_THAT(run.err, HasSubstr(file.message)) << file.what << ", " << command;
        }
        // The third run asks for the report as JSON, where the path can be compared exactly and
        // the number of problems counted; the text on standard error only allows a search.
        const ToolRun run = RunTool({"--port", printer.Address(), "--no-progress", "apply", path, "--json"});
        EXPECT_EQ(run.exitCode, 2) << file.what;
        EXPECT_THAT(run.err, Not(HasSubstr("--help"))) << file.what << ": a file problem is no usage problem";
        // With exceptions turned off, output that is not JSON gives a discarded value, which is no
        // object, so the next check can show the output instead of the test ending in an
        // exception.
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << file.what << ": " << run.out;
        const json& problems = report["error"]["problems"];
        ASSERT_EQ(problems.size(), 1u) << file.what << ": " << run.out;
        EXPECT_EQ(problems[0]["path"], file.path) << file.what;
        EXPECT_THAT(problems[0]["message"].get<std::string>(), HasSubstr(file.message)) << file.what;
    }
    // The log is examined once, after the runs for all files, so one received line from any of
    // them fails the test.
    const std::string log = printer.Stop();
    EXPECT_THAT(log, Not(HasSubstr("sim <-"))) << "the printer heard something:\n" << log;
}

// A pipe whose writer never stops, on the command line and on standard input.
TEST(HostileFiles, AnEndlessPipeIsReadOnlyUpToTheLimit) {
    // Writing to a pipe without a reader raises SIGPIPE, which by default would end the test
    // process. Ignored, it leaves write() to return -1, and the writer's loop ends.
    std::signal(SIGPIPE, SIG_IGN);
    TempFolder folder;
    const std::string fifo = folder / "endless";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 64 MiB is 64 times the limit, well beyond what the tool may read plus what a pipe buffers.
    // It also ends the writer if the reader never stops.
    constexpr size_t kBound = 64u << 20;
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        // Opening a pipe for writing waits until someone opens it for reading, so this happens on
        // a thread of its own while the tool is started below.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string chunk(65536, ' ');
        while (fd >= 0 && written < kBound) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) {
                break;
            }
            // A write may take only part of the chunk, so the bytes really accepted are counted.
            written += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    const ToolRun run = RunTool({"--no-progress", "check", fifo});
    // The tool has ended by now and its end of the pipe is closed, so a write still waiting fails
    // and the thread can finish. `written` has its final value only after the join.
    writer.join();
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("$: " + fifo + " is larger than 1048576 bytes (1 MiB)"));
    EXPECT_LT(written.load(), kBound) << "the tool went on reading";
}

// As /dev/stdout is, by a link of the test's own: a tool that replaced the
// link would not take /dev/stdout of the machine with it.
TEST(ToolWrites, ExportToALinkToStandardOutputWritesThroughIt) {
    TempFolder folder;
    const std::string link = folder / "stdout";
    // /proc/self is resolved by the process that opens it, so the link leads to the tool's own
    // standard output, the one captured in run.out, and not to that of the test.
    ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
    const ToolRun run = RunTool({"--no-progress", "export", link});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const json document = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << run.out;
    EXPECT_EQ(document["format"], "prnif-settings");
    struct stat info {};
    // lstat looks at the link itself, where stat would report on what it leads to.
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(ToolWrites, AnExportThroughALinkReplacesTheFileItLeadsToForItsOwnerOnly) {
    TempFolder folder;
    // The target gets a folder of its own, so that counting the entries there at the end shows a
    // file left behind.
    fs::create_directories(folder.path / "kept");
    const std::string file = folder.Write("kept/secrets.json", "old");
    ::chmod(file.c_str(), 0644);
    const std::string link = folder / "link.json";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const ToolRun run = RunTool({"--no-progress", "export", "--include-secrets", link});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. The file had 0644 before, so
    // 0600 must come from the export.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(json::parse(Read(file)).contains("bluetoothSecurity"));
    // The distance from the first entry to the end iterator is the number of entries: 1 means that
    // only secrets.json is there.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path / "kept"), fs::directory_iterator()), 1);
}

// The simulator's saved state (sim:FILE, --save-state) through a link to the
// state file: the file it leads to holds the new state, the link stays.
TEST(ToolWrites, TheSimulatorsStateIsSavedThroughALinkToTheStateFile) {
    TempFolder folder;
    const std::string state = folder.Write("state.json", R"({"state": {}, "options": {}})");
    const std::string link = folder / "printer.json";
    ASSERT_EQ(::symlink(state.c_str(), link.c_str()), 0);

    const ToolRun set = RunTool({"--no-progress", "--port", "sim:" + link, "set", "baud-rate=57600"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    // The state is read by the file's own name. Had the link been replaced by a new file, this one
    // would still hold its old, empty state.
    EXPECT_EQ(json::parse(Read(state))["state"]["baudRate"], 57600);

    const std::string savedLink = folder / "saved-link.json";
    const std::string saved = folder.Write("saved.json", "{}");
    ASSERT_EQ(::symlink(saved.c_str(), savedLink.c_str()), 0);
    {
        // The server starts from the state the first run saved and saves to a different file, so
        // loading and saving each go through a link.
        SimServer server({"--listen", "tcp:127.0.0.1:0", "--state", link, "--save-state", savedLink});
        const ToolRun again = RunTool({"--no-progress", "--port", server.Address(), "set", "serial-item-2=9"});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        server.Stop();
    }
    EXPECT_EQ(json::parse(Read(saved))["state"]["serialItem2"], 9);
    // This run set only serial-item-2. The baud rate can only come from the loaded state, which
    // shows that the whole state is saved and not just the change.
    EXPECT_EQ(json::parse(Read(saved))["state"]["baudRate"], 57600);
    for (const std::string& path : {link, savedLink}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << path;
    }
    // No temporary file is left; the run's lock on the state file stays beside the name it was given.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path)) {
        names.insert(entry.path().filename().string());
    }
    // The sets must be equal, so one unexpected name fails the test as surely as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"state.json", "printer.json", "printer.json.lock", "saved.json",
                                            "saved-link.json"}));
}

} // namespace
