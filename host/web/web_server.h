// `prnif serve`: the settings page and its JSON API over HTTP (cpp-httplib),
// for one or more printers, one operation per printer at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "web/event_hub.h"
#include "web/printer_slot.h"

namespace prnif::web {

struct ServeConfig {
    std::vector<std::string> ports; // printer addresses; empty: the built-in simulated printer
    std::string listen = "127.0.0.1:8080";
    std::string token;                   // required when listening on an address other than loopback
    std::vector<std::string> allowHosts; // further names the server is reached by (--allow-host)
    bool reveal = false;                 // the Bluetooth security values reach the page
    LinkOptions link;
    size_t bodyLimit = 64 * 1024; // bytes of a request body
    StreamLimits streams;
};

// Checks the configuration (std::invalid_argument: a usage error), listens
// (CListenError, a runtime_error: the address cannot be listened on, e.g. a
// port in use), calls `announce` with the page's address, and serves until
// SIGINT, SIGTERM or SIGHUP; meanwhile one line per request on stderr.
// Returns the exit code.
int Serve(const ServeConfig& config, const std::function<void(const std::string& address)>& announce);

} // namespace prnif::web
