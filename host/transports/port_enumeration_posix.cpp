// Port enumeration through libserialport's port list and the /dev/usb
// folder of the USB printer class driver.
#include "transports/port_enumeration.h"

#include <algorithm>
#include <filesystem>
#include <libserialport.h>
#include <stdexcept>

#include "transports/serial_line.h"

namespace prnif {
namespace {

// Builds the candidate lists from two sources: libserialport's port list, with each port's
// identity and holder filled in, and the names found in /dev/usb. Both lists are sorted by device
// path before they are returned. A serial list that cannot be read throws, while an unopenable
// /dev/usb gives an empty list.
bool ByDevice(const PortCandidate& a, const PortCandidate& b) {
    return a.device < b.device;
}

// libserialport hands back null for a text it does not have, and building a std::string from null
// is undefined.
std::string Text(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

PortCandidate DescribeSerialPort(sp_port* port) {
    PortCandidate candidate;
    candidate.device = Text(sp_get_port_name(port));
    candidate.address = "serial:" + candidate.device;
    candidate.description = Text(sp_get_port_description(port));
    switch (sp_get_port_transport(port)) {
    case SP_TRANSPORT_USB: {
        candidate.kind = "usb-serial";
        int vendor = 0;
        int product = 0;
        // The ids stay unset when the call fails, so a reader can tell "not known" from an id of
        // 0.
        if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
            candidate.usbVendorId = vendor;
            candidate.usbProductId = product;
        }
        candidate.usbManufacturer = Text(sp_get_port_usb_manufacturer(port));
        candidate.usbProduct = Text(sp_get_port_usb_product(port));
        candidate.usbSerial = Text(sp_get_port_usb_serial(port));
        break;
    }
    case SP_TRANSPORT_BLUETOOTH:
        candidate.kind = "bluetooth-serial";
        break;
    default:
        candidate.kind = "serial";
        break;
    }
    return candidate;
}

} // namespace

std::vector<PortCandidate> ListSerialPorts() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        throw std::runtime_error(std::string("cannot list the serial ports: ") + Text(sp_last_error_message()));
    }
    std::vector<PortCandidate> found;
    // The array has no count; a null pointer marks its end.
    for (sp_port** port = ports; *port != nullptr; ++port) {
        found.push_back(DescribeSerialPort(*port));
        found.back().busy = SerialPortHolder(found.back().device);
    }
    // The candidates hold their own copies of the texts, so the list can go before they are used.
    sp_free_port_list(ports);
    std::sort(found.begin(), found.end(), ByDevice);
    return found;
}

// /dev/usb/lp0, lp1, ...: the nodes of USB printers (usblp); absent where
// the platform has no such folder.
std::vector<PortCandidate> ListPrinterDeviceFiles() {
    std::vector<PortCandidate> found;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/usb", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("lp", 0) == 0) {
            PortCandidate candidate;
            candidate.device = entry.path().string();
            candidate.address = "dev:" + candidate.device;
            candidate.kind = "usb-printer";
            found.push_back(candidate);
        }
    }
    // Paths compare as text, so lp10 comes before lp2.
    std::sort(found.begin(), found.end(), ByDevice);
    return found;
}

} // namespace prnif
