// Opening a device file for the device transport.
#include "transports/device_transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "transports/fd_channel.h"

namespace prnif {

std::unique_ptr<CStreamTransport> OpenDevice(const DeviceAddress& address, ReadTiming timing) {
    const std::string where = FormatTransportAddress(address);
    // O_NOCTTY keeps a terminal from becoming the controlling terminal of this process; with
    // O_NONBLOCK a serial line without carrier does not hold up the open.
    const int fd = ::open(address.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(where + ": cannot open: " + std::strerror(errno));
    }
    struct stat info {};
    // An ordinary file or a directory is refused here. Nothing owns the descriptor yet, so it is
    // closed by hand before the throw.
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error(where + ": not a character device");
    }
    CFdChannel::Kind kind = CFdChannel::Kind::Device;
    termios settings{};
    if (::isatty(fd) && ::tcgetattr(fd, &settings) == 0) {
        const speed_t input = ::cfgetispeed(&settings);
        const speed_t output = ::cfgetospeed(&settings);
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, input);
        ::cfsetospeed(&settings, output);
        // CLOCAL ignores the modem control lines, so a printer that does not drive them is not
        // taken for a hang-up; CREAD turns the receiver on.
        settings.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &settings);
        kind = CFdChannel::Kind::Terminal;
    }
    return std::make_unique<CStreamTransport>(std::make_unique<CFdChannel>(fd, kind), timing, where);
}

std::vector<std::string> ListUsbPrinterPaths() {
    return {}; // Linux names USB printers as device files: /dev/usb/lpN
}

// Throws for every address, so a caller gets advice on the path to use instead of an empty list's
// "no such printer".
std::unique_ptr<CStreamTransport> OpenUsbPrinter(const UsbPrinterAddress& address, ReadTiming) {
    throw std::runtime_error(FormatTransportAddress(address) +
                             ": usbprn: is the USB printer interface of Windows; on Linux open the printer's "
                             "device file, as in dev:/dev/usb/lp0");
}

} // namespace prnif
