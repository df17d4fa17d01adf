// `prnif serve`: a settings page for one or more printers on this machine's
// web browser; the first line on stdout is the page's address.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#ifdef PRNIF_WITH_SERVE
#include "web/web_server.h"
#endif

namespace prnif::cli {

#ifndef PRNIF_WITH_SERVE
// A tool built without the page (a Windows build without PRNIF_WINDOWS_SERVE) has no `serve`.
void AddServeCommand(CLI::App&, GlobalOptions&) {}
#else
void AddServeCommand(CLI::App& app, GlobalOptions& global) {
    auto config = std::make_shared<web::ServeConfig>();
    CLI::App* serve = app.add_subcommand("serve", "Serve a page to view and change the printers' settings in a web "
                                                  "browser; prints the page's address first");
    serve->add_option("--listen", config->listen,
                      "HOST:PORT to listen on (default 127.0.0.1:8080; port 0 picks a free one). An address other "
                      "than loopback needs --token");
    serve->add_option("--token", config->token,
                      "The access token the page must present (at least 16 characters; the environment variable "
                      "PRNIF_SERVE_TOKEN keeps it out of the process list); without either the server makes one up "
                      "and gives it to its own page");
    AcceptSeveralPorts(*serve);
    serve
        ->add_option("--allow-host", config->allowHosts,
                     "A further host name the page is reached by (more than once for several); on a wildcard "
                     "--listen (0.0.0.0, [::]) the addresses of this machine's interfaces are accepted already")
        ->take_all()
        ->allow_extra_args(false);
    OnRun(*serve, global, [config](const GlobalOptions& options) {
        config->ports = options.ports; // --port given more than once: several printers, one shown at a time
        if (const char* fromEnvironment = std::getenv("PRNIF_SERVE_TOKEN"); config->token.empty() && fromEnvironment) {
            // A command line is readable by every local user (ps, /proc); the environment is not.
            config->token = fromEnvironment;
        }
        config->reveal = options.reveal;
        config->link.reveal = options.reveal; // the trace of the page shows the secrets only when revealed
        config->link.replyTimeoutMs = options.timeoutMs;
        config->link.connectTimeoutMs = options.connectTimeoutMs;
        if (config->ports.empty()) {
            std::fprintf(stderr, "prnif: no --port given; serving the built-in simulated printer\n");
        }
        try {
            return web::Serve(*config, [](const std::string& address) {
                std::printf("%s\n", address.c_str());
                std::fflush(stdout);
            });
        } catch (const std::invalid_argument& error) {
            throw CUsageError(error.what());
        }
    });
}
#endif

} // namespace prnif::cli
