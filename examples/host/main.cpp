// A minimal prnif host: a CHostTransport over a TCP connection (a network
// printer's raw port, or `prnif sim --listen tcp:...`) and one read of the
// printer's interface settings.
//   prnif-example-host HOST [PORT]        (PORT 9100 by default)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "prnif/prnif.h"

namespace {

// The library calls Read, Write, GetStatus and Purge on the thread that called
// the export, during the call. Statuses: 0 for success, 0x8000xxxx for failures.
class TcpTransport : public CHostTransport {
public:
    explicit TcpTransport(int socketFd) : fd(socketFd) {}
    ~TcpTransport() { close(fd); }

    // Waits for a reply and returns it whole: PRNIF_TS_OK once what arrived ends
    // with the NUL that ends every reply, or once the line goes quiet;
    // PRNIF_TS_NO_DATA when nothing came, so that the library pauses and polls again.
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t) override {
        uint32_t stored = 0;
        int waitMs = 200; // for the first byte; the library polls again after "no data"
        while (stored < capacity) {
            pollfd ready{fd, POLLIN, 0};
            int polled = poll(&ready, 1, waitMs);
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled <= 0) {
                break; // quiet
            }
            ssize_t got = recv(fd, buffer + stored, capacity - stored, 0);
            if (got <= 0) {
                *count = stored;
                return stored > 0 ? PRNIF_TS_OK : PRNIF_TS_CONNECTION_1; // peer closed or failed
            }
            stored += static_cast<uint32_t>(got);
            if (buffer[stored - 1] == 0) {
                break; // a complete reply
            }
            waitMs = 200; // the rest of a reply follows closely
        }
        *count = stored;
        if (stored == 0) {
            return PRNIF_TS_NO_DATA;
        }
        return stored == capacity && buffer[stored - 1] != 0 ? PRNIF_TS_MORE_DATA : PRNIF_TS_OK;
    }

    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t) override {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            return errno == EAGAIN || errno == EINTR ? PRNIF_TS_WRITE_BUSY : PRNIF_TS_CONNECTION_1;
        }
        *count = static_cast<uint32_t>(sent); // a partial write is continued by the library
        return PRNIF_TS_OK;
    }

    uint32_t GetStatus() override { return fd >= 0 ? PRNIF_TS_OK : PRNIF_TS_CONNECTION_1; }

    // Drops whatever an earlier exchange left unread.
    uint32_t Purge() override {
        uint8_t scrap[256];
        while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
        }
        return PRNIF_TS_OK;
    }

private:
    int fd;
};

// A connected socket, or -1 with the reason in `error`.
int Connect(const char* host, const char* port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo reports through its result, not errno.
    if (const int failure = getaddrinfo(host, port, &hints, &found); failure != 0) {
        error = gai_strerror(failure);
        return -1;
    }
    int fd = -1;
    for (addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
        fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd >= 0 && connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

void PRNIF_CALL ShowProgress(int32_t percent, void*) {
    std::fprintf(stderr, "\rreading... %3d%%", percent);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s HOST [PORT]\n", argv[0]);
        return 2;
    }
    std::string error;
    int fd = Connect(argv[1], argc == 3 ? argv[2] : "9100", error);
    if (fd < 0) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    TcpTransport transport(fd);

    PrnifHandle handle = Initialize(&transport);
    if (handle == nullptr) {
        std::fprintf(stderr, "Initialize failed\n");
        return 1;
    }
    static int progressContext; // the user data must not be null; this host needs none
    RegisterCallback(handle, &ShowProgress, &progressContext);

    CommunicationIFSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.selectMask = PRNIF_SEL_CUSTOM_VALUE_10 | PRNIF_SEL_USB_CLASS | PRNIF_SEL_BAUD_RATE | PRNIF_SEL_BT_ITEM_1;
    int32_t result = GetCommunicationInterfaceSetting(handle, &settings, 0);
    std::fprintf(stderr, "\n");
    Finalize(&handle);
    if (result != PRNIF_OK) {
        std::fprintf(stderr, "reading the settings failed with result %d\n", static_cast<int>(result));
        return 1;
    }

    // The Bluetooth texts are NUL-terminated within their 80 bytes.
    std::string name(settings.btItem1, strnlen(settings.btItem1, sizeof settings.btItem1));
    std::printf("interface selection: %u\n", static_cast<unsigned>(settings.customValue10));
    std::printf("USB class:           %u\n", static_cast<unsigned>(settings.usbClass));
    std::printf("baud rate:           %d\n", static_cast<int>(settings.baudRate));
    std::printf("Bluetooth item 1:    %s\n", name.c_str());
    return 0;
}
