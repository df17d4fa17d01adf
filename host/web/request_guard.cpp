// Host, Origin and token checks of the settings page's server.
#include "web/request_guard.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <random>
#include <stdexcept>

namespace prnif::web {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

ListenAddress ParseListenAddress(const std::string& text) {
    ListenAddress address;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw std::invalid_argument("--listen takes [IPv6]:PORT, e.g. [::1]:8080");
        }
        address.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0 || text.find(':') != colon) {
            throw std::invalid_argument("--listen takes HOST:PORT, e.g. 127.0.0.1:8080");
        }
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(portText) > 65535) {
        throw std::invalid_argument("--listen: the port must be a number from 0 to 65535");
    }
    address.port = std::stoi(portText);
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

std::string HostWithPort(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

CRequestGuard::CRequestGuard(const std::string& host, int boundPort, std::string serverToken)
    : listenHost(host), port(boundPort), token(std::move(serverToken)) {
    hosts.push_back(Lower(HostWithPort(host, port)));
    hosts.push_back("localhost:" + std::to_string(port));
    if (port == 80) {
        hosts.push_back(Lower(host.find(':') != std::string::npos ? "[" + host + "]" : host));
        hosts.push_back("localhost");
    }
}

bool CRequestGuard::HostAllowed(const std::string& hostHeader) const {
    return std::find(hosts.begin(), hosts.end(), Lower(hostHeader)) != hosts.end();
}

bool CRequestGuard::OriginAllowed(const std::string& origin) const {
    const std::string lower = Lower(origin);
    const std::string scheme = "http://";
    return lower.compare(0, scheme.size(), scheme) == 0 && HostAllowed(lower.substr(scheme.size()));
}

bool CRequestGuard::TokenMatches(const std::string& given) const {
    if (given.size() != token.size() || token.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

std::string CRequestGuard::PageAddress() const {
    return "http://" + HostWithPort(listenHost, port) + "/";
}

std::string NewToken() {
    std::random_device source; // /dev/urandom on Linux
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += digits[source() & 0xF];
    }
    return text;
}

} // namespace prnif::web
