// `prnif set ITEM=VALUE...`: checks every value, then writes. The USB class,
// serial and Bluetooth writes leave user setting mode to the host, so they run
// inside one StartSettingMode / ExitSettingMode pair; the interface selection
// travels with the Bluetooth or USB class write when there is one, and
// otherwise runs as its own transaction afterwards.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/items.h"
#include "cli/setting_mode_guard.h"

namespace prnif::cli {

void AddSetCommand(CLI::App& app, GlobalOptions& global) {
    auto assignments = std::make_shared<std::vector<std::string>>();
    CLI::App* set = app.add_subcommand(
        "set", "Write settings: interface-selection, usb-class (0-9), baud-rate, serial-item-2..4 (1-255), "
               "bt-item-1, bt-item-a, bt-item-b (texts), bt-item-i (one character or 0xNN)");
    set->add_option("ITEM=VALUE", *assignments, "Assignments")->required();
    OnRun(*set, global, [assignments](const GlobalOptions& options) { return RunSet(options, *assignments); });
}

int RunSet(const GlobalOptions& options, const std::vector<std::string>& assignments) {
    SetPlan plan = PlanSettings(assignments);
    CSession session(options);
    const PrnifHandle handle = session.Handle();

    const bool hostWrapped = plan.usbClass || plan.serial.selectMask != 0 || plan.bluetooth.selectMask != 0;
    bool selectionSent = false;
    if (hostWrapped) {
        const int steps =
            (plan.usbClass ? 1 : 0) + (plan.serial.selectMask ? 1 : 0) + (plan.bluetooth.selectMask ? 1 : 0);
        int step = 0;
        InSettingMode(handle, [&] {
            if (plan.bluetooth.selectMask != 0 && plan.interfaceSelection) {
                plan.bluetooth.selectMask |= PRNIF_SEL_CUSTOM_VALUE_10;
                plan.bluetooth.customValue10 = *plan.interfaceSelection;
                selectionSent = true;
            }
            if (plan.usbClass) {
                session.Progress().Step("usb-class", step++, steps);
                const uint16_t selection = plan.interfaceSelection.value_or(0);
                const bool withSelection = plan.interfaceSelection && !selectionSent;
                Check(SetIFUSBClassSetting(handle, *plan.usbClass, withSelection ? &selection : nullptr),
                      "writing the USB class");
                selectionSent = selectionSent || withSelection;
            }
            if (plan.serial.selectMask != 0) {
                session.Progress().Step("serial settings", step++, steps);
                Check(SetIFSerialSettings(handle, &plan.serial), "writing the serial settings");
            }
            if (plan.bluetooth.selectMask != 0) {
                session.Progress().Step("Bluetooth settings", step++, steps);
                Check(SetIFBTSettings(handle, &plan.bluetooth), "writing the Bluetooth settings");
            }
        });
    }
    if (plan.interfaceSelection && !selectionSent) {
        session.Progress().Step("interface-selection", 0, 1);
        Check(SetInterfaceSelectionSetting(handle, *plan.interfaceSelection), "writing the interface selection");
    }
    session.Progress().Finish();
    for (const std::string& name : plan.names) {
        std::printf("written: %s\n", name.c_str());
    }
    return 0;
}

} // namespace prnif::cli
