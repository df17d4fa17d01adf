// The ports a printer may be attached to on this machine: the serial ports
// the system lists (with their USB identity where they have one) and the USB
// printer device nodes. Pseudo-terminals are never listed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace prnif {

struct PortCandidate {
    std::string address;     // the transport address: serial:/dev/ttyUSB0, dev:/dev/usb/lp0
    std::string kind;        // "serial", "usb-serial", "bluetooth-serial", "usb-printer"
    std::string device;      // the device path
    std::string description; // the system's description of the port, may be empty
    std::optional<int> usbVendorId;
    std::optional<int> usbProductId;
    std::string usbManufacturer;
    std::string usbProduct;
    std::string usbSerial;
};

// Serial ports first, then USB printer nodes, each sorted by device. Throws
// std::runtime_error when the system's port list cannot be read.
std::vector<PortCandidate> ListPortCandidates();

} // namespace prnif
