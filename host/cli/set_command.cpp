// `prnif set ITEM=VALUE...`: checks every value, then writes them in one user
// setting mode transaction, one library call per item, so that every outcome
// says which items were written and which not. The items that can cut the
// connection go last: the baud rate, then the interface selection, whose
// library call runs its own enter and leave (inside the open transaction the
// printer simply acknowledges the enter again); the session's own leave
// follows.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/items.h"
#include "cli/setting_mode_session.h"

namespace prnif::cli {
namespace {

// The writing order of the items (mask bits).
constexpr uint32_t kWriteOrder[] = {
    PRNIF_SEL_USB_CLASS, PRNIF_SEL_SERIAL_ITEM_2,   PRNIF_SEL_SERIAL_ITEM_3, PRNIF_SEL_SERIAL_ITEM_4,
    PRNIF_SEL_BT_ITEM_I, PRNIF_SEL_BT_ITEM_1,       PRNIF_SEL_BT_ITEM_A,     PRNIF_SEL_BT_ITEM_B,
    PRNIF_SEL_BAUD_RATE, PRNIF_SEL_CUSTOM_VALUE_10,
};

constexpr int32_t kStandardRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

constexpr uint32_t kSerialBits =
    PRNIF_SEL_BAUD_RATE | PRNIF_SEL_SERIAL_ITEM_2 | PRNIF_SEL_SERIAL_ITEM_3 | PRNIF_SEL_SERIAL_ITEM_4;

} // namespace

void AddSetCommand(CLI::App& app, GlobalOptions& global) {
    auto assignments = std::make_shared<std::vector<std::string>>();
    CLI::App* set = app.add_subcommand(
        "set", "Write settings: interface-selection, usb-class (0-9), baud-rate, serial-item-2..4 (1-255), "
               "bt-item-1, bt-item-a, bt-item-b (texts; in bt-item-b a ',' is written as the printer's 0x1F separator, "
               "\\, a comma and \\\\ a backslash, so a value `show` prints writes the same bytes back), "
               "bt-item-i (one character or 0xNN)");
    set->add_option("ITEM=VALUE", *assignments, "Assignments")->required();
    auto force = std::make_shared<bool>(false);
    set->add_flag("--force", *force, "Write a baud rate that is not one of the standard rates");
    OnRun(*set, global,
          [assignments, force](const GlobalOptions& options) { return RunSet(options, *assignments, *force); });
}

int RunSet(const GlobalOptions& options, const std::vector<std::string>& assignments, bool force) {
    const SetPlan plan = PlanSettings(assignments);
    // A printer set to a rate its host cannot use is out of reach.
    if ((plan.serial.selectMask & PRNIF_SEL_BAUD_RATE) != 0 && !force &&
        std::find(std::begin(kStandardRates), std::end(kStandardRates), plan.serial.baudRate) ==
            std::end(kStandardRates)) {
        throw CUsageError("baud-rate " + std::to_string(plan.serial.baudRate) +
                          " is not a standard rate (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200); a printer "
                          "set to it may be out of reach: give --force to write it anyway");
    }
    std::vector<const ItemInfo*> order;
    for (const uint32_t bit : kWriteOrder) {
        for (const std::string& name : plan.names) {
            const ItemInfo* item = FindItem(name);
            if (item->maskBit == bit) {
                order.push_back(item);
            }
        }
    }
    std::vector<std::string> names;
    for (const ItemInfo* item : order) {
        names.push_back(item->name);
    }

    CSession session(options);
    const PrnifHandle handle = session.Handle();
    CSettingModeSession mode(session, names);
    const int code = mode.Run([&] {
        for (const ItemInfo* item : order) {
            const std::string what = std::string("writing ") + item->name;
            const uint32_t bit = item->maskBit;
            if (bit == PRNIF_SEL_USB_CLASS) {
                mode.Write(item->name, what, [&] { return SetIFUSBClassSetting(handle, *plan.usbClass, nullptr); });
            } else if (bit == PRNIF_SEL_CUSTOM_VALUE_10) {
                mode.WriteAndLeave(item->name, what,
                                   [&] { return SetInterfaceSelectionSetting(handle, *plan.interfaceSelection); });
            } else if (bit & kSerialBits) {
                CommunicationIFSettings one = plan.serial;
                one.selectMask = bit;
                mode.Write(item->name, what, [&] { return SetIFSerialSettings(handle, &one); });
            } else {
                CommunicationIFSettings one = plan.bluetooth;
                one.selectMask = bit;
                mode.Write(item->name, what, [&] { return SetIFBTSettings(handle, &one); });
            }
        }
    });
    // A new baud rate on the line the tool talks over: the next connection
    // must use it.
    const auto& outcomes = mode.Outcomes();
    const bool baudWritten = std::any_of(outcomes.begin(), outcomes.end(), [](const ItemOutcome& item) {
        return item.name == "baud-rate" && item.state == ItemState::Written;
    });
    if (baudWritten && !options.port.empty()) {
        TransportAddress address = ParseTransportAddress(options.port);
        if (auto* serial = std::get_if<SerialAddress>(&address)) {
            serial->baudRate = plan.serial.baudRate;
            std::fprintf(stderr, "prnif: the printer's serial line now runs at %d baud; connect again with --port %s\n",
                         plan.serial.baudRate, FormatTransportAddress(address).c_str());
        }
    }
    return code;
}

} // namespace prnif::cli
