// The device transport: a device file such as a USB printer-class device
// (/dev/usb/lp0 on Linux, a \\?\usb#... device path on Windows), read and
// written as it is; and the USB printers Windows lists by their interface class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transports/stream_transport.h"
#include "transports/transport_address.h"

namespace prnif {

// Opens the device for reading and writing; throws std::runtime_error naming the
// path and the reason. A terminal is switched to raw mode (its speed kept) so
// that the bytes pass unchanged.
std::unique_ptr<CStreamTransport> OpenDevice(const DeviceAddress& address, ReadTiming timing = {});

// The device paths of the USB printer-class printers connected now, in the
// order Windows lists them (through SetupAPI); throws std::runtime_error when
// the list cannot be read. Linux has no such list: there it is empty, and the
// printers are the device files /dev/usb/lpN.
std::vector<std::string> ListUsbPrinterPaths();

// The device path an address names among `paths`: the first, the N-th (from 1)
// or the path given. Throws std::runtime_error naming the address and what is
// connected when there is no such printer.
std::string ChooseUsbPrinter(const UsbPrinterAddress& address, const std::vector<std::string>& paths);

// Opens the printer ChooseUsbPrinter picks from ListUsbPrinterPaths.
std::unique_ptr<CStreamTransport> OpenUsbPrinter(const UsbPrinterAddress& address, ReadTiming timing = {});

} // namespace prnif
