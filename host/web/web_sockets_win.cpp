// The socket calls of `prnif serve` on Windows (Winsock): WSAPoll waits, a
// datagram to a socket of its own on loopback wakes it.
#include "web/web_sockets.h"

#include "web/request_guard.h"

#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace prnif::web {
namespace {

// Provides non-blocking sockets and a readiness wait on top of Winsock, whose calls report failure
// through WSAGetLastError. Winsock is started by opening a listener or building a poller, so one
// of these has to come before the other socket calls. The poller hands WSAPoll an array that Watch
// and Forget edit in place and Wait walks without a lock, so these three belong to one thread.
// Wake touches only its sending socket, under a lock, and may come from any thread.
std::string WinsockError(int code) {
    char* text = nullptr;
    // The system allocates the text itself and stores its address in `text`, hence the cast and
    // the LocalFree below.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    // System messages end in a full stop and a line break: "Access is denied.\r\n" for code 5
    // becomes "Access is denied (error 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? "Winsock error" : message) + " (error " + std::to_string(code) + ")";
}

// Winsock is started once for the process and left running until it ends.
void StartWinsock() {
    // A static local is initialised once even when threads race for it. A failure is remembered
    // too, so every later call throws.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        throw CListenError("cannot start Winsock");
    }
}

// Winsock has no per-call flag for this, so SendSome and ReceiveSome, which pass 0 as flags,
// depend on this mode.
bool SetNonBlocking(SOCKET socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

} // namespace

socket_t ListenExclusively(const std::string& host, int port, const std::string& where, int& bound) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        throw CListenError("cannot listen on " + where + ": not an address of this machine");
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // Child processes do not inherit the handle; one that did could keep the port taken after this
    // process ends.
    const SOCKET socket =
        WSASocketW(found->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        throw CListenError("cannot listen on " + where + ": " + WinsockError(WSAGetLastError()));
    }
    // Throws on every call. Callers build `why` first, so closesocket cannot replace the error
    // code it reports.
    const auto fail = [socket, &where](const std::string& why) {
        closesocket(socket);
        throw CListenError("cannot listen on " + where + ": " + why);
    };
    // Windows lets SO_REUSEADDR bind over a port another program listens on;
    // SO_EXCLUSIVEADDRUSE makes such a port an error, as it is on Linux.
    const BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (found->ai_family == AF_INET6) {
        const DWORD off = 0; // "::" takes IPv4 too
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    }
    if (::bind(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        const int error = WSAGetLastError();
        // With exclusive use in play, Windows may report a taken port as WSAEACCES, so both codes
        // give the same message.
        fail(error == WSAEADDRINUSE || error == WSAEACCES ? "the port is in use (another server listens on it)"
                                                          : WinsockError(error));
    }
    // The listener has to be non-blocking, or AcceptConnection would wait when no connection is
    // there.
    if (::listen(socket, 512) != 0 || !SetNonBlocking(socket)) {
        fail(WinsockError(WSAGetLastError()));
    }
    sockaddr_storage address{};
    int length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    // Read back from the socket because port 0 lets the system choose, and turned from network to
    // host byte order.
    bound = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                                : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return socket;
}

socket_t AcceptConnection(socket_t listener, sockaddr_storage& peer, bool& outOfDescriptors) {
    int length = sizeof peer;
    const SOCKET socket = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (socket == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        outOfDescriptors = error == WSAEMFILE || error == WSAENOBUFS;
        return INVALID_SOCKET;
    }
    // accept takes no flags here, so inheritance is switched off on the new handle afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    // A connection left in blocking mode could stall the whole loop in one send or receive, so it
    // is dropped and the caller sees INVALID_SOCKET.
    if (!SetNonBlocking(socket)) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return socket;
}

long SendSome(socket_t socket, const char* data, size_t size) {
    // Winsock takes the length as an int. Capping at 1 << 30 keeps the cast in range: of 3 GiB at
    // most 1 GiB goes out, and the returned count tells the caller where to go on.
    const int n = ::send(socket, data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
    if (n >= 0) {
        return n;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long ReceiveSome(socket_t socket, char* data, size_t size) {
    const int n = ::recv(socket, data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
    if (n >= 0) {
        // 0 is the peer's end; an empty socket comes back as an error and is told apart below.
        return n;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

void EndSending(socket_t socket) {
    ::shutdown(socket, SD_SEND);
}

void CloseSocket(socket_t socket) {
    closesocket(socket);
}

std::vector<std::string> InterfaceAddresses(bool v6) {
    std::vector<std::string> found;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Starts as an overflow so that the loop is entered the first time.
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // A call that finds the buffer too small writes the needed size into `size`, and the next
    // round grows to it. The list can grow in between, so this is tried up to four times.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status =
            GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != NO_ERROR) {
        return found;
    }
    // The adapters and their addresses all lie inside `buffer`, linked by pointers, so it must
    // outlive the walk and nothing is freed separately.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* entry = adapter->FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
            const sockaddr* address = entry->Address.lpSockaddr;
            char text[INET6_ADDRSTRLEN] = {};
            if (address->sa_family == AF_INET) {
                ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
            } else if (v6 && address->sa_family == AF_INET6) {
                ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
            } else {
                continue;
            }
            if (std::find(found.begin(), found.end(), text) == found.end()) {
                found.emplace_back(text);
            }
        }
    }
    // Loopback is an interface on Linux; Windows may leave it out of the list.
    if (std::find(found.begin(), found.end(), "127.0.0.1") == found.end()) {
        found.emplace_back("127.0.0.1");
    }
    return found;
}

// The watched sockets in one array for WSAPoll, the wake socket first; the
// index finds a socket's place.
struct CSocketPoller::Impl {
    SOCKET wakeIn = INVALID_SOCKET;  // bound to loopback, polled
    SOCKET wakeOut = INVALID_SOCKET; // connected to wakeIn; any thread sends on it
    std::vector<WSAPOLLFD> polled;
    // Runs parallel to `polled`: the id at a place belongs to the socket at the same place.
    std::vector<uint64_t> ids;
    // The wake socket is not entered here, so Forget does not find it and it keeps place 0.
    std::unordered_map<SOCKET, size_t> index;
    std::vector<SocketEvent> events;
    std::mutex wakeLock;
};

CSocketPoller::CSocketPoller() : impl(std::make_unique<Impl>()) {
    StartWinsock();
    Impl& p = *impl;
    p.wakeIn = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    p.wakeOut = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The port stays 0, so bind picks a free one; getsockname writes it into the same structure,
    // and connect then aims wakeOut at it.
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof loopback;
    if (p.wakeIn == INVALID_SOCKET || p.wakeOut == INVALID_SOCKET ||
        ::bind(p.wakeIn, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0 ||
        ::getsockname(p.wakeIn, reinterpret_cast<sockaddr*>(&loopback), &length) != 0 ||
        ::connect(p.wakeOut, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0 ||
        !SetNonBlocking(p.wakeIn) || !SetNonBlocking(p.wakeOut)) {
        // The code is read before closesocket can change it. The sockets are closed here because a
        // throwing constructor runs no destructor.
        const std::string why = WinsockError(WSAGetLastError());
        for (SOCKET s : {p.wakeIn, p.wakeOut}) {
            if (s != INVALID_SOCKET) {
                closesocket(s);
            }
        }
        throw CListenError("cannot wait on sockets: " + why);
    }
    // Takes place 0 for good. Its id of 0 is only a filler that Wait never reports, so a watched
    // socket may have id 0 as well.
    p.polled.push_back(WSAPOLLFD{p.wakeIn, POLLRDNORM, 0});
    p.ids.push_back(0);
}

CSocketPoller::~CSocketPoller() {
    closesocket(impl->wakeIn);
    closesocket(impl->wakeOut);
}

void CSocketPoller::Watch(socket_t socket, uint64_t id, bool read, bool write) {
    Impl& p = *impl;
    const SHORT wanted = static_cast<SHORT>((read ? POLLRDNORM : 0) | (write ? POLLWRNORM : 0));
    if (const auto found = p.index.find(socket); found != p.index.end()) {
        p.polled[found->second].events = wanted;
        p.ids[found->second] = id;
        return;
    }
    // The size before the push is the place the socket is about to get: with only the wake socket
    // there it is 1.
    p.index.emplace(socket, p.polled.size());
    p.polled.push_back(WSAPOLLFD{socket, wanted, 0});
    p.ids.push_back(id);
}

void CSocketPoller::Forget(socket_t socket) {
    Impl& p = *impl;
    const auto found = p.index.find(socket);
    if (found == p.index.end()) {
        return;
    }
    // The last entry takes the place of the one forgotten.
    const size_t at = found->second;
    p.index.erase(found);
    const size_t last = p.polled.size() - 1;
    // When the forgotten socket is itself the last, there is nothing to move, and writing the
    // index would enter it again.
    if (at != last) {
        // With the wake socket, A, B and C at places 0 to 3, forgetting A moves C to place 1 and
        // sets its index to 1; B stays at 2. Array, ids and index must change together, or events
        // would carry another socket's id.
        p.polled[at] = p.polled[last];
        p.ids[at] = p.ids[last];
        p.index[p.polled[at].fd] = at;
    }
    p.polled.pop_back();
    p.ids.pop_back();
}

const std::vector<SocketEvent>& CSocketPoller::Wait(std::chrono::milliseconds wait) {
    Impl& p = *impl;
    p.events.clear();
    const int n = WSAPoll(p.polled.data(), static_cast<ULONG>(p.polled.size()), static_cast<INT>(wait.count()));
    // 0 is a timeout and a negative value a failure; both give an empty list.
    if (n <= 0) {
        return p.events;
    }
    if (p.polled[0].revents != 0) {
        char drained[64];
        // Each Wake queues a datagram of its own, so all are taken until the non-blocking receive
        // finds none. One left behind would end the next Wait early.
        while (::recv(p.wakeIn, drained, sizeof drained, 0) > 0) {
        }
    }
    // Starts past the wake socket, so a wake alone gives an empty list.
    for (size_t i = 1; i < p.polled.size(); ++i) {
        const SHORT what = p.polled[i].revents;
        if (what == 0) {
            continue;
        }
        // POLLHUP and POLLERR come without being asked for: a receive or a
        // send then tells what happened.
        p.events.push_back(SocketEvent{p.ids[i], (what & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0,
                                       (what & (POLLWRNORM | POLLHUP | POLLERR)) != 0});
    }
    return p.events;
}

// The datagram waits in wakeIn's queue, so a Wake sent while no Wait is running ends the next one
// at once.
void CSocketPoller::Wake() {
    const char one = 1;
    std::lock_guard<std::mutex> guard(impl->wakeLock);
    ::send(impl->wakeOut, &one, 1, 0);
}

} // namespace prnif::web
