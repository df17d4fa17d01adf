// The HTTP side of `prnif serve`: the checks every request passes, the page's
// files, and the JSON API the page uses (documented in docs/web-api.md).
#include "web/web_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

#include "common/os_support.h"
#include "transports/transport_address.h"
#include "web/event_streams.h"
#include "web/http_listener.h"
#include "web/page_assets.h"
#include "web/page_settings.h"
#include "web/request_guard.h"
#include "web/stop_requests.h"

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

// On every answer, the listener's own refusals included.
const httplib::Headers& SecurityHeaders() {
    static const httplib::Headers headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                    "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"},
    };
    return headers;
}

bool ChangesState(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The server's log on stderr: one line per request and per refusal, with the
// client, the method, the path and the outcome; never a header, a query, a
// body or a value. The lines are written by a thread of their own, so that a
// stderr nobody reads (a full pipe, a paused terminal) never holds the server
// up: beyond kWaitingMost waiting lines the newest are counted and dropped.
class CServerLog {
public:
    CServerLog() : state(std::make_shared<State>()) {
        std::thread([shared = state] { Write(*shared); }).detach();
    }
    ~CServerLog() {
        std::unique_lock<std::mutex> guard(state->lock);
        state->done = true;
        state->changed.notify_all();
        // What is waiting gets a moment to be written; a stderr that takes
        // nothing keeps the thread, which holds its own share of the state.
        state->changed.wait_for(guard, std::chrono::seconds(1), [this] { return state->finished; });
    }
    void Add(const std::string& line) {
        const std::time_t now = std::time(nullptr);
        const std::tm utc = UtcTime(now);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->lines.size() >= kWaitingMost) {
            ++state->dropped;
            return;
        }
        state->lines.push_back("prnif serve: " + std::string(stamp) + " " + line + "\n");
        state->changed.notify_all();
    }

private:
    static constexpr size_t kWaitingMost = 1000;
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::string> lines;
        size_t dropped = 0;
        bool done = false;
        bool finished = false;
    };
    static void Write(State& state) {
        std::unique_lock<std::mutex> guard(state.lock);
        for (;;) {
            state.changed.wait(guard, [&] { return state.done || !state.lines.empty() || state.dropped > 0; });
            if (state.lines.empty() && state.dropped == 0) {
                state.finished = true;
                state.changed.notify_all();
                return;
            }
            std::deque<std::string> taken;
            taken.swap(state.lines);
            const size_t dropped = std::exchange(state.dropped, 0);
            guard.unlock();
            std::string text;
            for (const std::string& line : taken) {
                text += line;
            }
            if (dropped > 0) {
                text += "prnif serve: " + std::to_string(dropped) + " log lines dropped: stderr did not take them\n";
            }
            // Written past stdio, whose lock a blocked write would hold at the process's exit.
            for (size_t at = 0; at < text.size();) {
                const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                at += static_cast<size_t>(n);
            }
            guard.lock();
        }
    }
    std::shared_ptr<State> state;
};

CServerLog* gLog = nullptr; // the running server's

void Log(const std::string& line) {
    if (gLog != nullptr) {
        gLog->Add(line);
    }
}

// httplib's request handling, reached for one request at a time from the
// listener (which owns the connections).
class CRouter : public httplib::Server {
public:
    bool Answer(httplib::Stream& stream, bool closeAfter, bool& closed) {
        return process_request(stream, closeAfter, closed, nullptr);
    }
};

std::vector<CEventHub*> Hubs(const std::vector<std::unique_ptr<CPrinterSlot>>& slots) {
    std::vector<CEventHub*> hubs;
    for (const auto& slot : slots) {
        hubs.push_back(&slot->Events());
    }
    return hubs;
}

std::vector<std::unique_ptr<CPrinterSlot>> MakeSlots(const ServeConfig& config) {
    const std::vector<std::string> ports = config.ports.empty() ? std::vector<std::string>{""} : config.ports;
    std::vector<std::unique_ptr<CPrinterSlot>> slots;
    for (size_t i = 0; i < ports.size(); ++i) {
        slots.push_back(std::make_unique<CPrinterSlot>(static_cast<int>(i), ports[i], config.link));
    }
    return slots;
}

class CWebServer {
public:
    CWebServer(const ServeConfig& config, const CRequestGuard& guard, bool embedToken)
        : config(config), guard(guard), embedToken(embedToken), slots(MakeSlots(config)),
          streams(Hubs(slots), config.streams) {}

    void Install(httplib::Server& server, const ListenerLimits& limits) {
        // The listener has read the whole request under its own limits
        // already; these keep httplib's view the same.
        server.set_payload_max_length(config.bodyLimit);
        server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idleTime).count());
        server.set_keep_alive_max_count(limits.requestsPerConnection);
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const bool file =
                req.method == "GET" && res.status == 200 && req.path != "/" && req.path.rfind("/api/", 0) != 0;
            if (!file) { // the page's own files would only repeat the page's line
                Log(req.remote_addr + " " + req.method + " " + req.path + " " + std::to_string(res.status));
            }
        });
        server.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return Screen(req, res); });
        server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            for (const auto& [name, value] : SecurityHeaders()) {
                res.set_header(name.c_str(), value);
            }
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
        server.Get("/api/events",
                   [this](const httplib::Request& req, httplib::Response& res) { OpenStream(req, res, std::nullopt); });
        server.Get(R"(/api/printers/(\d+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
            if (CPrinterSlot* slot = Find(req, res)) {
                OpenStream(req, res, slot->Id());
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

    // From now on every request is refused as the server stopping, and the
    // operations under way end at their next exchange.
    void BeginStop() {
        stopping = true;
        for (const auto& slot : slots) {
            slot->RequestStop();
        }
    }
    bool Busy() const {
        for (const auto& slot : slots) {
            if (slot->IsBusy()) {
                return true;
            }
        }
        return false;
    }
    // Tells every open page that the server is stopping and ends its stream.
    void EndStreams() {
        streams.Stop("stopping", json{{"message", "the server is stopping"}}.dump());
        for (const auto& slot : slots) {
            slot->Events().Close();
        }
    }

private:
    // Every request: refused while the server stops; then the Host header
    // (DNS rebinding), for the API the token, and for a state-changing
    // request its Origin and body type.
    httplib::Server::HandlerResponse Screen(const httplib::Request& req, httplib::Response& res) {
        // Answers go uncompressed: the page's largest file is 45 KB, read over
        // loopback or a shop's network, and httplib's Brotli at its default
        // quality takes about 100 ms for it (a Windows build has no
        // compression at all). httplib reads the header from the request it
        // owns (not a const object) after this handler.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        if (stopping) {
            SendError(res, 503, "stopping", "the server is stopping");
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!guard.HostAllowed(req.get_header_value("Host"))) {
            SendError(res, 403, "host", "this server answers only requests addressed to " + guard.PageAddress());
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool api = req.path.rfind("/api/", 0) == 0;
        if (ChangesState(req.method) && !guard.OriginAllowed(req.get_header_value("Origin"))) {
            SendError(res, 403, "origin", "a request that changes something must come from this server's page");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (api) {
            switch (guard.CheckToken(req.get_header_value(kTokenHeader))) {
            case CRequestGuard::TokenCheck::Matches:
                break;
            case CRequestGuard::TokenCheck::Stale:
                SendError(res, 403, "reload",
                          "the page comes from an earlier run of the server, which has been restarted since: "
                          "reload the page");
                return httplib::Server::HandlerResponse::Handled;
            case CRequestGuard::TokenCheck::Wrong:
                SendError(res, 403, "token", "the request does not carry this server's token");
                return httplib::Server::HandlerResponse::Handled;
            }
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
        const bool syntax = first.path == "$" && first.message.rfind("not valid JSON", 0) == 0;
        SendError(res, 400, syntax ? "bad-json" : "invalid", first.path + ": " + first.message,
                  {{"path", first.path}, {"problems", settings::ProblemsJson(loaded.problems)}});
        return std::nullopt;
    }

    // An event stream (the printer's progress from now on, or every
    // printer's): after its head the connection goes to the streams' writer,
    // so that it holds no worker; refused beyond the streams allowed.
    void OpenStream(const httplib::Request& req, httplib::Response& res, std::optional<int> printer) {
        CRequestStream* stream = CRequestStream::Current();
        switch (stream == nullptr ? CEventStreams::Admission::Stopping : streams.Admit(req.remote_addr)) {
        case CEventStreams::Admission::Admitted:
            break;
        case CEventStreams::Admission::ClientFull:
            SendError(res, 429, "too-many-streams",
                      "this client has " + std::to_string(streams.Limits().perClient) +
                          " event streams open already (one per open page); close a page of this server");
            return;
        case CEventStreams::Admission::ServerFull:
            SendError(res, 503, "too-many-streams",
                      "the server has " + std::to_string(streams.Limits().total) +
                          " event streams open, as many as it serves; close a page of this server");
            return;
        case CEventStreams::Admission::Stopping:
            SendError(res, 503, "stopping", "the server is stopping");
            return;
        }
        const std::string client = req.remote_addr;
        stream->HandOver([this, client, printer](socket_t fd, std::string unsent) {
            if (fd == INVALID_SOCKET) {
                streams.Release(client);
            } else {
                streams.Add(fd, client, printer, std::move(unsent));
            }
        });
        // httplib sends the head, then stops at the body, which the writer sends.
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink&) { return false; });
    }

    const ServeConfig& config;
    const CRequestGuard& guard;
    bool embedToken;
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<CPrinterSlot>> slots;
    CEventStreams streams;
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

    // The stop requests end the server from a thread of their own; made
    // before any thread is started.
    CStopRequests stopRequests;

    ListenerLimits limits;
    limits.bodyBytes = config.bodyLimit;
    limits.refusalHeaders = SecurityHeaders();
    // Every printer can have an operation under way (a worker each) while
    // the page's other requests are answered.
    limits.workers = std::max(4u, std::thread::hardware_concurrency()) + std::max<size_t>(1, config.ports.size());
    CServerLog log;
    gLog = &log;
    struct Unset {
        ~Unset() { gLog = nullptr; }
    } unset;
    CHttpListener listener(listen.host, listen.port, limits, Log); // CListenError names the address
    const int port = listener.Port();
    const bool embedToken = config.token.empty();
    const CRequestGuard guard(listen.host, port, embedToken ? NewToken() : config.token, config.allowHosts, embedToken);
    CWebServer web(config, guard, embedToken);
    CRouter router;
    web.Install(router, limits);
    announce(guard.PageAddress());

    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished) {
            if (stopRequests.Wait(200ms)) {
                // Refuse everything new, let the operations under way leave
                // user setting mode and answer, then end.
                web.BeginStop();
                Log("stopping");
                const auto waitedLongest = std::chrono::steady_clock::now() + 60s;
                while (web.Busy() && std::chrono::steady_clock::now() < waitedLongest) {
                    std::this_thread::sleep_for(20ms);
                }
                web.EndStreams();
                listener.Stop();
                return;
            }
        }
    });
    listener.Run([&router](CRequestStream& stream, bool closeAfter, bool& closed) {
        return router.Answer(stream, closeAfter, closed);
    });
    finished = true;
    watcher.join();
    stopRequests.Stopped();
    return 0;
}

} // namespace prnif::web
