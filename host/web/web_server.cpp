// The HTTP side of `prnif serve`: the checks every request passes, the page's
// files, and the JSON API the page uses (documented in docs/web-api.md).
#include "web/web_server.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <stdexcept>
#include <thread>

#include "transports/transport_address.h"
#include "web/page_assets.h"
#include "web/page_settings.h"
#include "web/request_guard.h"

namespace prnif::web {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kTokenHeader = "X-Prnif-Token";

void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& error, const std::string& message,
               const json& extra = json::object()) {
    json body = {{"error", error}, {"message", message}};
    body.update(extra);
    SendJson(res, status, body);
}

const char* ContentType(std::string_view name) {
    if (name.ends_with(".html")) {
        return "text/html; charset=utf-8";
    }
    if (name.ends_with(".css")) {
        return "text/css; charset=utf-8";
    }
    if (name.ends_with(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (name.ends_with(".svg")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

bool ChangesState(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

class CWebServer {
public:
    CWebServer(const ServeConfig& config, const CRequestGuard& guard, bool embedToken)
        : config(config), guard(guard), embedToken(embedToken) {
        const std::vector<std::string> ports = config.ports.empty() ? std::vector<std::string>{""} : config.ports;
        for (size_t i = 0; i < ports.size(); ++i) {
            slots.push_back(std::make_unique<CPrinterSlot>(static_cast<int>(i), ports[i], config.link));
        }
    }

    void Install(httplib::Server& server) {
        server.set_payload_max_length(config.bodyLimit);
        server.set_keep_alive_timeout(2);
        server.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return Screen(req, res); });
        server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_header("X-Frame-Options", "DENY");
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                           "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) {
                const char* error = res.status == 413 ? "too-large" : res.status == 404 ? "not-found" : "http";
                SendError(res, res.status, error,
                          res.status == 413 ? "the request body is larger than the server accepts"
                                            : "the request could not be answered");
            }
        });
        server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            SendError(res, 500, "internal", "the server failed while answering");
        });

        server.Get("/", [this](const httplib::Request&, httplib::Response& res) { SendPage(res); });
        server.Get(R"(/([a-z0-9_-]+\.(css|js|svg|png)))", [](const httplib::Request& req, httplib::Response& res) {
            const PageAsset* asset = FindPageAsset(req.matches[1].str());
            if (asset == nullptr || std::string_view(asset->name).ends_with(".html")) {
                SendError(res, 404, "not-found", "no such file");
                return;
            }
            res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, ContentType(asset->name));
        });
        server.Get("/api/printers", [this](const httplib::Request&, httplib::Response& res) {
            json list = json::array();
            for (const auto& slot : slots) {
                list.push_back({{"id", slot->Id()},
                                {"address", slot->Address().empty() ? "sim" : slot->Address()},
                                {"builtIn", slot->Address().empty()},
                                {"busy", slot->IsBusy()}});
            }
            SendJson(res, 200, {{"printers", list}, {"reveal", this->config.reveal}});
        });
        server.Get("/api/items",
                   [](const httplib::Request&, httplib::Response& res) { SendJson(res, 200, PageItems()); });
        server.Get(R"(/api/printers/(\d+)/settings)", [this](const httplib::Request& req, httplib::Response& res) {
            WithPrinter(req, res, "refresh", [this, &res](COperation& operation) {
                SendJson(res, 200, ReadForPage(operation, this->config.reveal));
            });
        });
        server.Get(R"(/api/printers/(\d+)/trace)", [this](const httplib::Request& req, httplib::Response& res) {
            if (CPrinterSlot* slot = Find(req, res)) {
                SendJson(res, 200, {{"operation", slot->LastOperation()}, {"lines", slot->LastTrace()}});
            }
        });
        server.Get(R"(/api/printers/(\d+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
            if (CPrinterSlot* slot = Find(req, res)) {
                StreamEvents(*slot, res);
            }
        });
        server.Get(R"(/api/printers/(\d+)/settings-file)", [this](const httplib::Request& req, httplib::Response& res) {
            CPrinterSlot* slot = Find(req, res);
            if (slot == nullptr) {
                return;
            }
            WithPrinter(req, res, "download", [this, slot, &req, &res](COperation& operation) {
                const nlohmann::ordered_json file = ExportForPage(operation, this->config.reveal, slot->Address());
                res.set_header("Content-Disposition",
                               "attachment; filename=\"printer-" + req.matches[1].str() + "-settings.json\"");
                res.set_content(file.dump(2, ' ', false, json::error_handler_t::replace) + "\n", "application/json");
            });
        });
        server.Post(R"(/api/printers/(\d+)/check)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::optional<settings::SettingsFile> file = ReadDocument(req, res);
            if (file) {
                WithPrinter(req, res, "check", [this, &res, &file](COperation& operation) {
                    SendJson(res, 200, CheckForPage(operation, *file, this->config.reveal));
                });
            }
        });
        server.Post(R"(/api/printers/(\d+)/apply)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::optional<settings::SettingsFile> file = ReadDocument(req, res, true);
            if (file) {
                WithPrinter(req, res, "apply", [this, &res, &file](COperation& operation) {
                    SendJson(res, 200, ApplyForPage(operation, *file, this->config.reveal));
                });
            }
        });
        // Cancel: the printer's running operation ends at its next exchange
        // and leaves user setting mode; its own request answers with what it did.
        server.Post(R"(/api/printers/(\d+)/cancel)", [this](const httplib::Request& req, httplib::Response& res) {
            if (CPrinterSlot* slot = Find(req, res)) {
                const bool running = slot->IsBusy();
                if (running) {
                    slot->Cancel();
                }
                SendJson(res, 200, {{"cancelled", running}});
            }
        });
    }

    void Stop() {
        for (const auto& slot : slots) {
            slot->RequestStop();
            slot->Events().Close();
        }
    }

private:
    // Every request: the Host header first (DNS rebinding), then for the API
    // the token, and for a state-changing request its Origin and body type.
    httplib::Server::HandlerResponse Screen(const httplib::Request& req, httplib::Response& res) {
        if (!guard.HostAllowed(req.get_header_value("Host"))) {
            SendError(res, 403, "host", "this server answers only requests addressed to " + guard.PageAddress());
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool api = req.path.rfind("/api/", 0) == 0;
        if (ChangesState(req.method) && !guard.OriginAllowed(req.get_header_value("Origin"))) {
            SendError(res, 403, "origin", "a request that changes something must come from this server's page");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (api && !guard.TokenMatches(req.get_header_value(kTokenHeader))) {
            SendError(res, 403, "token", "the request does not carry this server's token");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (ChangesState(req.method) && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            SendError(res, 415, "content-type", "the request body must be application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void SendPage(httplib::Response& res) {
        const PageAsset* page = FindPageAsset("index.html");
        std::string html(reinterpret_cast<const char*>(page->data), page->size);
        // The page carries the server's own token only when the server made
        // it up; a token given with --token is typed in (or given after #).
        const std::string marker = "{{token}}";
        const size_t at = html.find(marker);
        if (at != std::string::npos) {
            html.replace(at, marker.size(), embedToken ? guard.Token() : "");
        }
        res.set_content(html, "text/html; charset=utf-8");
    }

    CPrinterSlot* Find(const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1].str();
        if (id.size() <= 4 && static_cast<size_t>(std::stoi(id)) < slots.size()) {
            return slots[static_cast<size_t>(std::stoi(id))].get();
        }
        SendError(res, 404, "printer", "there is no printer " + id);
        return nullptr;
    }

    // Runs one operation on the request's printer: 409 while another runs,
    // 502 when the printer cannot be reached at all.
    void WithPrinter(const httplib::Request& req, httplib::Response& res, const std::string& name,
                     const std::function<void(COperation&)>& work) {
        CPrinterSlot* slot = Find(req, res);
        if (slot == nullptr) {
            return;
        }
        try {
            if (slot->Run(name, work) == CPrinterSlot::Outcome::Busy) {
                SendError(res, 409, "busy", "the printer is busy with another operation; try again when it ends");
            }
        } catch (const std::exception& error) {
            SendError(res, 502, "connection", error.what());
        }
    }

    // The body as a valid settings document; otherwise 400 with every
    // problem and its JSON path (the first also as "path"), before any traffic.
    // An apply checks the rules every write follows: a baud rate that is not a
    // standard one needs ?force=1, as `prnif set` needs --force.
    std::optional<settings::SettingsFile> ReadDocument(const httplib::Request& req, httplib::Response& res,
                                                       bool writing = false) {
        settings::LoadResult loaded = settings::ParseSettingsText(req.body);
        if (loaded.file) {
            loaded.problems = settings::CheckWrites(*loaded.file, {req.has_param("force"), writing});
            if (loaded.problems.empty()) {
                return std::move(loaded.file);
            }
        }
        const settings::Problem& first = loaded.problems.front();
        const bool syntax = json::accept(req.body) == false;
        SendError(res, 400, syntax ? "bad-json" : "invalid", first.path + ": " + first.message,
                  {{"path", first.path}, {"problems", settings::ProblemsJson(loaded.problems)}});
        return std::nullopt;
    }

    // Server-sent events: the printer's progress from now on, with a comment
    // line now and then so that a closed page is noticed.
    void StreamEvents(CPrinterSlot& slot, httplib::Response& res) {
        auto after = std::make_shared<uint64_t>(slot.Events().Latest());
        auto idle = std::make_shared<int>(0);
        auto opened = std::make_shared<bool>(false);
        res.set_chunked_content_provider("text/event-stream",
                                         [&slot, after, idle, opened](size_t, httplib::DataSink& sink) {
                                             if (!*opened) {
                                                 *opened = true;
                                                 const std::string hello = "retry: 1000\n: connected\n\n";
                                                 return sink.write(hello.data(), hello.size());
                                             }
                                             const std::optional<Event> event = slot.Events().Next(*after, 250ms);
                                             if (event) {
                                                 *after = event->id;
                                                 *idle = 0;
                                                 const std::string text = FormatEvent(*event);
                                                 return sink.write(text.data(), text.size());
                                             }
                                             if (slot.Events().Closed()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             if (++*idle >= 20) {
                                                 *idle = 0;
                                                 const std::string ping = ": ping\n\n";
                                                 return sink.write(ping.data(), ping.size());
                                             }
                                             return true;
                                         });
    }

    const ServeConfig& config;
    const CRequestGuard& guard;
    bool embedToken;
    std::vector<std::unique_ptr<CPrinterSlot>> slots;
};

} // namespace

int Serve(const ServeConfig& config, const std::function<void(const std::string& address)>& announce) {
    const ListenAddress listen = ParseListenAddress(config.listen);
    const bool loopback = IsLoopback(listen.host);
    if (!loopback && config.token.empty()) {
        throw std::invalid_argument("--listen on an address other than loopback needs --token");
    }
    if (!config.token.empty() && config.token.size() < 16) {
        throw std::invalid_argument("--token must be at least 16 characters");
    }
    for (const std::string& port : config.ports) {
        ParseTransportAddress(port); // CAddressError (an invalid_argument) names the problem
    }

    // The signals end the server from a thread of their own; every thread
    // started from here on inherits the blocked set.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    const int port = listen.port == 0 ? server.bind_to_any_port(listen.host)
                                      : (server.bind_to_port(listen.host, listen.port) ? listen.port : -1);
    if (port <= 0) {
        throw std::runtime_error("cannot listen on " + HostWithPort(listen.host, listen.port));
    }
    const bool embedToken = config.token.empty();
    const CRequestGuard guard(listen.host, port, embedToken ? NewToken() : config.token);
    CWebServer web(config, guard, embedToken);
    web.Install(server);
    announce(guard.PageAddress());

    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        const timespec tick{0, 200'000'000};
        while (!finished) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
                web.Stop();
                server.stop();
                return;
            }
        }
    });
    server.listen_after_bind();
    finished = true;
    web.Stop();
    watcher.join();
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    return 0;
}

} // namespace prnif::web
