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
    // Why the port is not the tool's to try unless the user names it (the
    // kernel console, a port another program holds: SerialPortHolder), or
    // empty. `--port auto` leaves such a port alone.
    std::string busy;
};

// The ports of every row of the scheme table that lists some, in the table's
// order: serial ports first, then USB printer devices. Throws
// std::runtime_error when the system's port list cannot be read.
std::vector<PortCandidate> ListPortCandidates();

// The serial ports the system lists, in its port names' order (the serial row).
std::vector<PortCandidate> ListSerialPorts();

// The device files of USB printers, sorted (the dev row): /dev/usb/lpN on
// Linux, none on Windows, which names them by usbprn: instead.
std::vector<PortCandidate> ListPrinterDeviceFiles();

} // namespace prnif
