// The device transport: a device file such as a USB printer-class device
// (/dev/usb/lp0), read and written as it is.
#pragma once

#include <memory>

#include "transports/stream_transport.h"
#include "transports/transport_address.h"

namespace prnif {

// Opens the device for reading and writing; throws std::runtime_error naming the
// path and the reason. A terminal is switched to raw mode (its speed kept) so
// that the bytes pass unchanged.
std::unique_ptr<CStreamTransport> OpenDevice(const DeviceAddress& address, ReadTiming timing = {});

} // namespace prnif
