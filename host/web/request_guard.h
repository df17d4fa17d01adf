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
// True for 0.0.0.0 and "::": every address of this machine.
bool IsWildcard(const std::string& host);
// The addresses of this machine's interfaces, as a URL writes them
// ("192.168.1.5", "fe80::1"): IPv4 ones, and with `v6` the IPv6 ones too.
std::vector<std::string> InterfaceAddresses(bool v6);

// "127.0.0.1:8080", "[::1]:8080": the host as it appears in a URL and a Host header.
std::string HostWithPort(const std::string& host, int port);

class CRequestGuard {
public:
    // `host` and `port` are where the server listens (the port actually
    // bound); `names` are further host names the server is reached by
    // (--allow-host); `madeUp`: the server made the token up for its own page.
    CRequestGuard(const std::string& host, int port, std::string token, const std::vector<std::string>& names = {},
                  bool madeUp = false);

    // The Host header names the listening address, localhost or one of the
    // allowed names, with the port; on a wildcard listen also an address of
    // one of this machine's interfaces.
    bool HostAllowed(const std::string& hostHeader) const;
    // The Origin header is this server's own origin.
    bool OriginAllowed(const std::string& origin) const;

    enum class TokenCheck {
        Matches,
        Wrong,
        // A token of the form this server makes up, but not its own: a page
        // served by an earlier run of the server, which must be reloaded.
        Stale,
    };
    // The token compared in time independent of where it first differs.
    TokenCheck CheckToken(const std::string& given) const;
    bool TokenMatches(const std::string& given) const { return CheckToken(given) == TokenCheck::Matches; }

    const std::string& Token() const { return token; }
    // The page's address, e.g. "http://127.0.0.1:8080/"; on a wildcard
    // listen one this machine is reached at from elsewhere.
    std::string PageAddress() const;

private:
    std::vector<std::string> hosts; // accepted Host values, lower case
    std::string listenHost;
    int port;
    std::string token;
    bool madeUp;
};

// A fresh random token: 32 hex digits from the system's random source.
std::string NewToken();

} // namespace prnif::web
