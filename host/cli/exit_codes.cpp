// What each exit code means for each command.
#include "cli/exit_codes.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <stdexcept>

namespace prnif::cli {
namespace {

// The meanings most commands share.
const ExitCode kSuccess{0, "success"};
const ExitCode kFailure{kExitFailure, "a failure not listed here"};
const ExitCode kUsage{kExitUsage, "bad arguments; nothing was sent"};
const ExitCode kConnect{kExitConnect, "the connection could not be opened"};
const ExitCode kNoReply{kExitNoReply, "the printer did not answer"};
// Reaches the table only through Writing(), so the commands listed with Reading() do not show this
// code.
const ExitCode kPartial{kExitPartialWrite,
                        "a write stopped part way: some items were written and others not (the written: and not "
                        "written: lines say which)"};
const ExitCode kInterrupted{kExitInterrupted, "interrupted by SIGINT, SIGTERM or SIGHUP (a printer in user setting "
                                              "mode is told to leave it first)"};

// Also used for `mode` and `setting-mode`, which change the printer's mode but list no partial
// write.
std::vector<ExitCode> Reading() {
    return {kSuccess, kFailure, kUsage, kConnect, kNoReply, kInterrupted};
}

std::vector<ExitCode> Writing() {
    return {kSuccess, kFailure, kUsage, kConnect, kNoReply, kPartial, kInterrupted};
}

} // namespace

// One row for each command that runs, keyed by its full path below the program name, such as
// "bt-security show". The key must equal the path AddFooters builds from the registered names, and
// a parent such as `bt-security` has no row. Codes appear in the help in the order written here.
// The table is built on the first call, so the returned reference stays valid for later callers.
const std::vector<CommandExitCodes>& ExitCodeTable() {
    static const std::vector<CommandExitCodes> table = {
        {"show",
         {kSuccess,
          {kExitFailure, "some item was not read (the others are shown)"},
          kUsage,
          kConnect,
          {kExitNoReply, "the printer answered none of the items"},
          kInterrupted}},
        {"set", Writing()},
        {"bt-security show", Reading()},
        {"bt-security set", Writing()},
        {"bt-item get", Reading()},
        {"bt-item set", Writing()},
        {"mode", Reading()},
        {"setting-mode", Reading()},
        {"command", {kSuccess, kFailure, kUsage}},
        {"sim", {{0, "stopped by Ctrl-C, SIGTERM or SIGHUP"}, kFailure, kUsage}},
        {"export",
         {{0, "every item read"},
          {kExitFailure, "some item was not read (the file holds the rest)"},
          kUsage,
          kConnect,
          {kExitInterrupted, "interrupted; no file written"}}},
        {"check",
         {{0, "nothing differs"},
          {kExitFailure, "a printer could not be reached, read or did not answer"},
          {kExitUsage, "bad arguments or an invalid file; nothing was sent"},
          {kExitDiffers, "something differs"},
          kInterrupted}},
        {"apply",
         {{0, "every item holds the file's value"},
          {kExitFailure,
           "some item or printer failed, or did not answer (with several printers: also one that could not "
           "be reached)"},
          {kExitUsage, "bad arguments or an invalid file; nothing was sent"},
          kConnect,
          kInterrupted}},
        {"find",
         {{0, "a printer was found, or the ports were listed"},
          {kExitFailure, "no printer answered"},
          {kExitUsage, "bad arguments; nothing was sent"},
          {kExitInterrupted, "interrupted; what was found so far is printed"}}},
        {"serve", {{0, "stopped by Ctrl-C, SIGTERM or SIGHUP"}, kFailure, kUsage}},
    };
    return table;
}

// Gives a heading and one indented line per code, without a final newline. For `serve` the first
// line after the heading is "  0  stopped by Ctrl-C, SIGTERM or SIGHUP".
std::string ExitCodesHelp(const std::string& command) {
    const auto& table = ExitCodeTable();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&command](const CommandExitCodes& entry) { return entry.command == command; });
    if (row == table.end()) {
        // A missing row is a mistake in the program, not in the user's input. AddExitCodeFooters
        // meets it while it adds the footers, whether or not help was asked for.
        throw std::logic_error("no exit codes for the command `" + command + "`");
    }
    std::string text = "Exit status:";
    for (const ExitCode& code : row->codes) {
        text += "\n  " + std::to_string(code.code) + "  " + code.meaning;
    }
    return text;
}

// Turns the table round: one row per pair of code and meaning, with the commands that share it.
// `sim` and `serve` have the same text for 0 and so share a row, while "success" keeps its own row
// for the same code. Meanings are compared as text, so a small change of wording splits a row.
std::string ExitCodesMarkdown() {
    struct Row {
        int code;
        std::string meaning;
        std::vector<std::string> commands;
    };
    std::vector<Row> rows;
    for (const CommandExitCodes& entry : ExitCodeTable()) {
        for (const ExitCode& code : entry.codes) {
            auto row = std::find_if(rows.begin(), rows.end(),
                                    [&code](const Row& r) { return r.code == code.code && r.meaning == code.meaning; });
            if (row == rows.end()) {
                rows.push_back({code.code, code.meaning, {}});
                // push_back may move the vector's storage, so the iterator is taken anew from the
                // end.
                row = rows.end() - 1;
            }
            row->commands.push_back(entry.command);
        }
    }
    // A stable sort keeps rows of equal code in the order the table first names them: for 0,
    // "success" from `show` stays ahead of the meaning from `sim`.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
    std::string text = "| Code | Meaning | Commands |\n|---|---|---|\n";
    for (const Row& row : rows) {
        std::string commands;
        for (const std::string& command : row.commands) {
            commands += (commands.empty() ? "`" : ", `") + command + "`";
        }
        text += "| " + std::to_string(row.code) + " | " + row.meaning + " | " + commands + " |\n";
    }
    return text;
}

namespace {

// Walks down to the subcommands that have none below them and adds the help text there. The path
// grows by one name per level: "bt-security" and then "show" give the key "bt-security show".
void AddFooters(CLI::App& command, const std::string& path) {
    // The filter accepts everything on purpose: called without one, get_subcommands returns only
    // the subcommands found by parsing.
    const std::vector<CLI::App*> below = command.get_subcommands([](CLI::App*) { return true; });
    if (below.empty()) {
        const std::string footer = command.get_footer();
        // Appends to a footer the command already has, so a second walk would add the exit codes
        // twice.
        command.footer(footer + (footer.empty() ? "" : "\n") + ExitCodesHelp(path));
        return;
    }
    for (CLI::App* sub : below) {
        AddFooters(*sub, path + " " + sub->get_name());
    }
}

} // namespace

// Call it once, after the subcommands are registered, since one added later gets no footer. The
// walk starts below the app, which keeps the program's name out of the paths.
void AddExitCodeFooters(CLI::App& app) {
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        AddFooters(*command, command->get_name());
    }
}

} // namespace prnif::cli
