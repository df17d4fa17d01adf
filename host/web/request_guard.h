// The checks every request to `prnif serve` passes before it reaches the
// printer: the Host header against DNS rebinding, the Origin of a
// state-changing request against cross-site requests, and the per-server token.
#pragma once

#include <string>
#include <vector>

namespace prnif::web {

// Where the server listens, from --listen HOST:PORT ("127.0.0.1:8080",
// "[::1]:0", "localhost:8080", "192.168.1.5:8080"). Throws std::invalid_argument.
struct ListenAddress {
    std::string host; // as given, without brackets ("::1")
    int port = 0;     // 0: any free port
};
ListenAddress ParseListenAddress(const std::string& text);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

// "127.0.0.1:8080", "[::1]:8080": the host as it appears in a URL and a Host header.
std::string HostWithPort(const std::string& host, int port);

class CRequestGuard {
public:
    // `host` and `port` are where the server listens (the port actually bound).
    CRequestGuard(const std::string& host, int port, std::string token);

    // The Host header names the listening address or localhost, with the port.
    bool HostAllowed(const std::string& hostHeader) const;
    // The Origin header is this server's own origin.
    bool OriginAllowed(const std::string& origin) const;
    // The token compared in time independent of where it first differs.
    bool TokenMatches(const std::string& given) const;

    const std::string& Token() const { return token; }
    // The page's address, e.g. "http://127.0.0.1:8080/".
    std::string PageAddress() const;

private:
    std::vector<std::string> hosts; // accepted Host values, lower case
    std::string listenHost;
    int port;
    std::string token;
};

// A fresh random token: 32 hex digits from the system's random source.
std::string NewToken();

} // namespace prnif::web
