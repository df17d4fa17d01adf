// prnif: reads and changes a receipt printer's communication-interface settings
// over a serial port, a network printer's TCP port, a device file or the
// built-in simulated printer.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/items.h"

using namespace prnif::cli;

namespace {

std::string ItemNames() {
    std::string names;
    for (const ItemInfo& item : InterfaceItems()) {
        names += std::string(names.empty() ? "" : ", ") + item.name;
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"prnif: read and change a receipt printer's communication-interface settings"};
    app.fallthrough();

    GlobalOptions global;
    app.add_option("--port", global.port,
                   "Connection: serial:DEVICE[?baud=N&bits=8&parity=none&stop=1&flow=none|rtscts|xonxoff], "
                   "tcp:HOST[:PORT] (9100 by default), dev:PATH, sim[:FILE.json]. Without it, the built-in "
                   "simulated printer.");
    app.add_flag("--trace", global.trace, "Print every byte written and read, in hex with a time stamp, on stderr");
    app.add_flag("--reveal", global.reveal, "Show the Bluetooth security items in the clear");
    app.add_flag("--no-progress", global.noProgress, "Never draw the progress bar");
    app.add_option("--timeout", global.timeoutMs, "Milliseconds the printer may take to start an answer")
        ->check(CLI::Range(1, 60000));
    app.add_option("--connect-timeout", global.connectTimeoutMs, "Milliseconds to connect to a TCP printer")
        ->check(CLI::Range(1, 60000));

    ShowArgs showArgs;
    CLI::App* show = app.add_subcommand("show", "Read interface settings (all twelve by default) and print them. "
                                                "Items: " +
                                                    ItemNames());
    show->add_option("ITEM", showArgs.items, "Items to read");
    show->add_flag("--json", showArgs.json, "Print JSON instead of a table");
    show->add_option("--info-variant", showArgs.infoVariant, "Which interface-information request: 0 or 1")
        ->check(CLI::Range(0, 1));

    std::vector<std::string> assignments;
    CLI::App* set = app.add_subcommand(
        "set", "Write settings: interface-selection, usb-class (0-9), baud-rate, serial-item-2..4 (1-255), "
               "bt-item-1, bt-item-a, bt-item-b (texts), bt-item-i (one character or 0xNN)");
    set->add_option("ITEM=VALUE", assignments, "Assignments")->required();

    bool securityJson = false;
    std::vector<std::string> securityAssignments;
    CLI::App* security = app.add_subcommand("bt-security", "Bluetooth security items Q to X (masked unless --reveal)");
    security->require_subcommand(1);
    CLI::App* securityShow = security->add_subcommand("show", "Read the security items Q to X");
    securityShow->add_flag("--json", securityJson, "Print JSON");
    CLI::App* securitySet = security->add_subcommand("set", "Write security items R to X (one character or 0xNN each)");
    securitySet->add_option("ITEM=VALUE", securityAssignments, "Assignments, e.g. R=1")->required();

    std::string itemCode;
    std::vector<std::string> itemHex;
    bool itemJson = false;
    CLI::App* btItem = app.add_subcommand("bt-item", "Read or write one Bluetooth item as raw bytes");
    btItem->require_subcommand(1);
    CLI::App* itemGet = btItem->add_subcommand("get", "Read an item's text");
    itemGet->add_option("ITEM", itemCode, "Item code: one character (1, A, Q) or 0xNN")->required();
    itemGet->add_flag("--json", itemJson, "Print JSON");
    CLI::App* itemSet = btItem->add_subcommand("set", "Write an item from hex bytes");
    itemSet->add_option("ITEM", itemCode, "Item code: one character (1, A, Q) or 0xNN")->required();
    itemSet->add_option("HEX", itemHex, "The data as hex bytes, e.g. 41 42")->required();

    std::string mode;
    CLI::App* modeCommand = app.add_subcommand("mode", "Change the printer's mode with the real-time command");
    modeCommand->add_option("MODE", mode, "0 or 18")->required();

    std::string action;
    CLI::App* settingMode = app.add_subcommand("setting-mode", "Enter or leave user setting mode");
    settingMode->add_option("ACTION", action, "enter or exit")->required();

    std::string function;
    std::string commandItem;
    std::vector<std::string> payload;
    CLI::App* command = app.add_subcommand("command", "Print the bytes of a user-setting command without sending it");
    command->add_option("FN", function, "Function code, 0-255 (decimal or 0xNN)")->required();
    command->add_option("ITEM", commandItem, "Item, the first parameter byte, 0-255")->required();
    command->add_option("HEX", payload, "Further parameter bytes in hex");

    SimArgs simArgs;
    CLI::App* simCommand = app.add_subcommand("sim", "Serve a simulated printer to other programs");
    simCommand->add_option("--listen", simArgs.listen, "tcp:PORT (loopback), tcp:HOST:PORT; port 0 picks one");
    simCommand->add_flag("--pty", simArgs.pty, "Serve on a pseudo-terminal and print its path");
    simCommand->add_option("--state", simArgs.stateFile, "Initial state and options (JSON)");
    simCommand->add_flag("--log", simArgs.log, "Print the simulator's log on stderr");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }

    try {
        CheckPortAddress(global.port);
        if (*show) {
            return RunShow(global, showArgs);
        }
        if (*set) {
            return RunSet(global, assignments);
        }
        if (*securityShow) {
            return RunBtSecurityShow(global, securityJson);
        }
        if (*securitySet) {
            return RunBtSecuritySet(global, securityAssignments);
        }
        if (*itemGet) {
            return RunBtItemGet(global, itemCode, itemJson);
        }
        if (*itemSet) {
            return RunBtItemSet(global, itemCode, itemHex);
        }
        if (*modeCommand) {
            return RunMode(global, mode);
        }
        if (*settingMode) {
            return RunSettingMode(global, action);
        }
        if (*command) {
            return RunCommand(global, function, commandItem, payload);
        }
        if (*simCommand) {
            simArgs.reveal = global.reveal;
            return RunSim(simArgs);
        }
        std::fprintf(stderr, "%s", app.help().c_str());
        std::fprintf(stderr, "prnif: name a command, e.g. `prnif show`\n");
        return kExitUsage;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "prnif: %s\nRun with --help for more information.\n", error.what());
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "prnif: %s\n", error.what());
        return kExitFailure;
    }
}
