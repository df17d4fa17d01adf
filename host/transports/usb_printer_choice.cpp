// Which USB printer a usbprn: address names among the connected ones.
#include <stdexcept>

#include "common/number_text.h"
#include "transports/device_transport.h"

namespace prnif {

// Picks the device path to open: an address starting with two backslashes is returned unchecked
// against the connected printers, and a number, or 1 when none is given, picks from the list.
std::string ChooseUsbPrinter(const UsbPrinterAddress& address, const std::vector<std::string>& paths) {
    const std::string where = FormatTransportAddress(address);
    if (address.printer.rfind("\\\\", 0) == 0) {
        return address.printer; // a device path, used as it is
    }
    size_t number = 1;
    if (!address.printer.empty()) {
        // Parsed before the list is looked at, so a malformed name is reported as such even with
        // no printer connected.
        const auto parsed = ParseUnsignedIn(address.printer, 1, 255, NumberForm::Decimal);
        if (!parsed) {
            throw std::runtime_error(where + ": name the printer by its number (usbprn:1 is the first) or its device "
                                             "path (usbprn:\\\\?\\usb#...)");
        }
        number = static_cast<size_t>(*parsed);
    }
    if (paths.empty()) {
        throw std::runtime_error(where + ": no USB printer is connected");
    }
    if (number > paths.size()) {
        throw std::runtime_error(where + ": only " + std::to_string(paths.size()) + " USB printer" +
                                 (paths.size() == 1 ? " is" : "s are") + " connected");
    }
    // Numbers count from 1: with three paths, "2" gives paths[1] and "4" has already thrown.
    return paths[number - 1];
}

} // namespace prnif
