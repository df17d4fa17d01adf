// Host, Origin and token checks of the settings page's server.
#include "web/request_guard.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

#include "web/web_sockets.h" // each platform's address calls (inet_pton) and this machine's addresses

namespace prnif::web {
namespace {

// Turns the listen address into a host and port, then decides for each request whether its Host,
// Origin and token belong to this server. Serve parses the address first and builds the guard only
// after binding, because the accepted Host values contain the port actually bound. Hosts are
// compared as text, so both sides are lower-cased and IP literals are brought to one spelling. An
// Origin is checked by stripping its scheme and passing the rest through the Host check. The
// guard's members are set in the constructor and only read afterwards.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An IP literal in its one canonical spelling ("::1" for "0:0::1"); other text as given.
std::string CanonicalHost(const std::string& host) {
    // The IPv6 length also has room for any IPv4 text and the closing NUL.
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return ::inet_ntop(AF_INET, &v4, text, sizeof text);
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
    return host;
}

// Must agree with NewToken in length and alphabet; otherwise CheckToken would report a page from
// an earlier run as Wrong instead of Stale.
bool IsMadeUpForm(const std::string& given) {
    return given.size() == 32 && std::all_of(given.begin(), given.end(),
                                             [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

} // namespace

ListenAddress ParseListenAddress(const std::string& text) {
    ListenAddress address;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:8080" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6. The size test comes before text[close + 1] is read, so "[::1]" alone
        // is refused.
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw std::invalid_argument("--listen takes [IPv6]:PORT, e.g. [::1]:8080");
        }
        address.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, such as "::1:8080", where the
        // port could not be told from the address.
        if (colon == std::string::npos || colon == 0 || text.find(':') != colon) {
            throw std::invalid_argument("--listen takes HOST:PORT, e.g. 127.0.0.1:8080");
        }
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    // The order matters: at most five digits, and nothing but digits, reach std::stoi, so its
    // result is at most 99999 and cannot overflow.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(portText) > 65535) {
        throw std::invalid_argument("--listen: the port must be a number from 0 to 65535");
    }
    address.port = std::stoi(portText);
    // Replaced before the literal check below, which does no name lookup and refuses every other
    // host name.
    if (Lower(address.host) == "localhost") {
        address.host = "127.0.0.1";
    }
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.host.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, address.host.c_str(), &v6) != 1) {
        throw std::invalid_argument("--listen: \"" + address.host + "\" is not an IP address");
    }
    return address;
}

bool IsLoopback(const std::string& host) {
    if (Lower(host) == "localhost") {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsWildcard(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return v4.s_addr == htonl(INADDR_ANY);
    }
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

std::string HostWithPort(const std::string& host, int port) {
    // Only an IPv6 literal contains a colon here, so the host must come without brackets and
    // without a port.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

CRequestGuard::CRequestGuard(const std::string& host, int boundPort, std::string serverToken,
                             const std::vector<std::string>& names, bool tokenMadeUp)
    : listenHost(host), port(boundPort), token(std::move(serverToken)), madeUp(tokenMadeUp) {
    std::vector<std::string> known = {CanonicalHost(host), "localhost"};
    for (const std::string& name : names) {
        known.push_back(CanonicalHost(Lower(name)));
    }
    for (const std::string& name : known) {
        hosts.push_back(Lower(HostWithPort(name, port)));
        // Clients leave out the default HTTP port, so on port 80 both "localhost:80" and
        // "localhost" are accepted.
        if (port == 80) {
            hosts.push_back(Lower(name.find(':') != std::string::npos ? "[" + name + "]" : name));
        }
    }
}

bool CRequestGuard::HostAllowed(const std::string& hostHeader) const {
    const std::string lower = Lower(hostHeader);
    if (std::find(hosts.begin(), hosts.end(), lower) != hosts.end()) {
        return true;
    }
    if (!IsWildcard(listenHost)) {
        return false;
    }
    // "[v6]:port", "v4:port", or without the port when it is 80.
    std::string name = lower;
    std::string portText;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // Nothing after the bracket leaves the port empty, which passes below only on port 80; any
        // other text after it is refused.
        portText = name.size() > close + 1 && name[close + 1] == ':' ? name.substr(close + 2) : "";
        if (name.size() > close + 1 && name[close + 1] != ':') {
            return false;
        }
        name = name.substr(1, close - 1);
    } else if (const size_t colon = name.find(':'); colon != std::string::npos) {
        portText = name.substr(colon + 1);
        name = name.substr(0, colon);
    }
    if (portText != std::to_string(port) && !(portText.empty() && port == 80)) {
        return false;
    }
    in_addr v4{};
    in6_addr v6{};
    // Only literals go on to the interface lookup: a DNS name can be made to resolve to this
    // machine, so a name has to be in the prepared list.
    const bool literal = ::inet_pton(AF_INET, name.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, name.c_str(), &v6) == 1;
    if (!literal) {
        return false;
    }
    // Looked up each time: an interface may gain an address while the server runs.
    const std::vector<std::string> addresses = InterfaceAddresses(listenHost.find(':') != std::string::npos);
    return std::find(addresses.begin(), addresses.end(), CanonicalHost(name)) != addresses.end();
}

bool CRequestGuard::OriginAllowed(const std::string& origin) const {
    const std::string lower = Lower(origin);
    const std::string scheme = "http://";
    return lower.compare(0, scheme.size(), scheme) == 0 && HostAllowed(lower.substr(scheme.size()));
}

CRequestGuard::TokenCheck CRequestGuard::CheckToken(const std::string& given) const {
    // An empty server token matches nothing, and equal sizes keep given[i] in range below.
    bool same = given.size() == token.size() && !token.empty();
    if (same) {
        unsigned char difference = 0;
        for (size_t i = 0; i < token.size(); ++i) {
            // Differing bits accumulate and the loop runs to the end, so its length does not show
            // how many leading characters were right.
            difference |= static_cast<unsigned char>(given[i] ^ token[i]);
        }
        same = difference == 0;
    }
    if (same) {
        return TokenCheck::Matches;
    }
    // Stale needs a token the server made up: with a chosen one, a wrong value of 32 hex digits is
    // simply Wrong.
    return madeUp && IsMadeUpForm(given) ? TokenCheck::Stale : TokenCheck::Wrong;
}

std::string CRequestGuard::PageAddress() const {
    if (!IsWildcard(listenHost)) {
        return "http://" + HostWithPort(listenHost, port) + "/";
    }
    // An address other devices can reach: the first IPv4 one that is not
    // loopback, else (on "::") the first IPv6 one that is neither loopback
    // nor link-local, else loopback.
    const std::vector<std::string> addresses = InterfaceAddresses(listenHost.find(':') != std::string::npos);
    for (const bool v6 : {false, true}) {
        for (const std::string& address : addresses) {
            const bool isV6 = address.find(':') != std::string::npos;
            if (isV6 == v6 && !IsLoopback(address) && address.rfind("fe80:", 0) != 0) {
                return "http://" + HostWithPort(address, port) + "/";
            }
        }
    }
    return "http://" + HostWithPort("127.0.0.1", port) + "/";
}

std::string NewToken() {
    std::random_device source; // /dev/urandom on Linux
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        // The low four bits pick one of 16 digits evenly, so 32 digits carry 128 bits.
        text += digits[source() & 0xF];
    }
    return text;
}

} // namespace prnif::web
