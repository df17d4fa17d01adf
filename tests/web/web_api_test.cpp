// `prnif serve` through its JSON API: the real tool serving printers that
// `prnif sim` simulates on loopback TCP ports, checked with an HTTP client and
// against what the simulated printers hold afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <httplib.h>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "item_cases.h"
#include "tool_process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Held by the simulated printer as item Q. Tests look for this text in replies and traces, so it
// must not occur in ordinary output by chance.
const char kSecret[] = "S3cr3tPassKey";

// The state a simulated printer starts with. Tests expect these very values back (57600 as
// baud-rate, "Front Desk" as bt-item-1), so a change here has to be carried into them. Each call
// builds a fresh object, which a test may alter for its own printer. Item B holds a 0x1F byte
// between its two parts; the tool shows it as a comma.
json PrinterState() {
    return {
        {"interfaceSelection", 3},
        {"usbClass", 2},
        {"baudRate", 57600},
        {"serialItem2", 4},
        {"serialItem3", 5},
        {"serialItem4", 6},
        {"bluetooth",
         {{"0", "addr-00-11"},
          {"1", "Front Desk"},
          {"A", "item A text that is long enough to travel in two parts"},
          {"B", "one\x1Ftwo"},
          {"I", "7"},
          {"Q", kSecret},
          {"R", "9"},
          {"S", "8"},
          {"T", "7"},
          {"U", "6"},
          {"V", "5"},
          {"W", "4"},
          {"X", "3"}}},
    };
}

std::string StateFile(const json& options = json::object(), const json& state = PrinterState()) {
    // The counter gives each file of this process its own name, so that two printers in one test
    // do not start from, or overwrite, the same state.
    static int serial = 0;
    return WriteTempFile("web-state" + std::to_string(++serial) + ".json",
                         json{{"state", state}, {"options", options}}.dump());
}

// A simulated printer on a loopback TCP port.
struct Printer {
    // Port 0 lets the system choose a free port, so printers can run side by side; the address in
    // use is then asked from the server. With --log the simulator records the commands it gets,
    // and tests search that record in what Stop() returns.
    explicit Printer(const json& options = json::object(), const json& state = PrinterState())
        : server({"--listen", "tcp:127.0.0.1:0", "--state", StateFile(options, state), "--log"}) {}
    // What the printer holds now, read with `prnif show --json` over its own connection.
    json Items() const {
        // The separate tool run keeps the server under test out of the check: a value that the
        // server merely remembered, without writing it, would not show up here.
        const ToolRun run = RunTool({"--port", server.Address(), "show", "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(run.out)["items"];
    }
    // Returns the full address, such as "tcp:" with host and port, in the form that --port takes
    // and /api/printers reports.
    std::string Port() const { return server.Address(); }
    SimServer server;
};

// `prnif serve` for the given printers, and an HTTP client that talks to it
// the way its page does.
class Served {
public:
    // Starts the tool and returns once its page has answered or the wait is over. The initialisers
    // depend on each other: the port is chosen first, then passed to the tool and to the client.
    explicit Served(const std::vector<std::string>& ports, const std::vector<std::string>& extra = {})
        : port(FreePort()), tool(Args(port, ports, extra)), client("127.0.0.1", port) {
        client.set_connection_timeout(5);
        // Reading all settings from a printer with delayed replies takes a while, so the read
        // limit is far above the connection limit. Both are in seconds.
        client.set_read_timeout(30);
        for (int i = 0; i < 500; ++i) { // until it listens (bounded: 5 s)
            std::this_thread::sleep_for(10ms);
            auto page = client.Get("/");
            if (!page) {
                // An empty result means that no HTTP reply came, as while the tool is still
                // starting, so the loop tries again.
                continue;
            }
            // The page hands its token to the script in a meta tag, and the tests take it from
            // there as the script would. When the token was given by the user the marker is absent
            // and the member stays empty.
            const std::string marker = "name=\"prnif-token\" content=\"";
            const size_t at = page->body.find(marker);
            if (at != std::string::npos) {
                // The value runs from the end of the marker to the next quote. With the marker at
                // 100 and 28 characters long, the value starts at 128; a closing quote at 160
                // gives a length of 32.
                token = page->body.substr(at + marker.size(),
                                          page->body.find('"', at + marker.size()) - at - marker.size());
            }
            // One answered page is enough, with or without a token in it.
            break;
        }
    }

    // Must match the host and port that the page is served from, since the server compares it on a
    // POST and refuses another origin with 403.
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Built anew on each call, so a token that a test assigns later is used from the next request
    // on.
    httplib::Headers Headers() const { return {{"X-Prnif-Token", token}}; }
    httplib::Headers PostHeaders() const { return {{"X-Prnif-Token", token}, {"Origin", Origin()}}; }

    httplib::Result Get(const std::string& path) { return client.Get(path.c_str(), Headers()); }
    httplib::Result Post(const std::string& path, const json& body) {
        return client.Post(path.c_str(), PostHeaders(), body.dump(), "application/json");
    }
    // Checks with EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. The status is checked before the body is parsed, so an error
    // reply is reported with its text.
    json GetJson(const std::string& path, int status = 200) {
        auto res = Get(path);
        EXPECT_TRUE(res) << path;
        if (!res) {
            return nullptr;
        }
        EXPECT_EQ(res->status, status) << path << ": " << res->body;
        return json::parse(res->body);
    }

    // Members are initialised in the order of their declaration, not of the initialiser list. The
    // port has to stay ahead of the tool and the client, which are both built from it.
    int port;
    ToolProcess tool;
    httplib::Client client;
    std::string token;

private:
    // Static because it runs while the object is still being built and may not use its members.
    static std::vector<std::string> Args(int port, const std::vector<std::string>& ports,
                                         const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:" + std::to_string(port)};
        // The loop variable hides the port parameter, which has already gone into --listen by now.
        // The order of the addresses decides each printer's number in /api/printers/N.
        for (const std::string& port : ports) {
            args.insert(args.end(), {"--port", port});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// Collects a printer's server-sent events on a thread of its own until an
// "end" event arrives or the time is up.
class EventReader {
public:
    // Uses a client of its own, because the request for the stream stays open while the test sends
    // others through served.client. The text and the connected flag are shared between the two
    // threads and guarded by the lock.
    EventReader(Served& served, int printer)
        : client("127.0.0.1", served.port), headers(served.Headers()),
          path("/api/printers/" + std::to_string(printer) + "/events") {
        client.set_read_timeout(30);
        // Started in the constructor's body, when the members that the thread uses have all been
        // initialised.
        reader = std::thread([this] {
            // The receiver is called for each piece of the body, and returning false ends the
            // request. It searches the whole text so far and not just the new piece, so that
            // "event: e" followed by "nd" is still recognised.
            client.Get(path.c_str(), headers, [this](const char* data, size_t size) {
                std::lock_guard<std::mutex> guard(lock);
                text.append(data, size);
                connected = true;
                return text.find("event: end") == std::string::npos;
            });
        });
        // Waits up to 5 s for the first bytes. A test that started its operation before the stream
        // was open could miss the start event. Running out of time is not reported here;
        // Connected() tells.
        for (int i = 0; i < 500 && !Connected(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~EventReader() {
        // Stopping the client ends a request that is still waiting, so the join does not hang. The
        // join itself is needed because destroying a joinable std::thread terminates the program.
        client.stop();
        if (reader.joinable()) {
            reader.join();
        }
    }
    bool Connected() {
        std::lock_guard<std::mutex> guard(lock);
        return connected;
    }
    // The events received by the time the stream ended: {name, data}.
    std::vector<std::pair<std::string, json>> Finish() {
        // Once the thread has been joined, nobody else writes the text, so it is read below
        // without the lock. The join blocks until the end event, or until the request ends for
        // another reason such as its 30 s read limit.
        if (reader.joinable()) {
            reader.join();
        }
        std::vector<std::pair<std::string, json>> events;
        size_t at = 0;
        while ((at = text.find("event: ", at)) != std::string::npos) {
            const size_t nameEnd = text.find('\n', at);
            const size_t dataAt = text.find("data: ", nameEnd);
            const size_t dataEnd = text.find('\n', dataAt);
            // "event: " is 7 characters long and "data: " is 6. In "event: end", a line break and
            // "data: {}", the name is the 3 characters from 7 to 10, the data line starts at 11
            // and its JSON at 17.
            events.emplace_back(text.substr(at + 7, nameEnd - at - 7),
                                json::parse(text.substr(dataAt + 6, dataEnd - dataAt - 6)));
            // Going on from the end of the data line keeps the word "event: " inside a JSON text
            // from being taken for a new event.
            at = dataEnd;
        }
        return events;
    }

private:
    httplib::Client client;
    httplib::Headers headers;
    std::string path;
    std::mutex lock;
    std::string text;
    bool connected = false;
    std::thread reader;
};

// The page and its two files are fetched here without a token, as a browser does on first opening
// the address. The API requests below carry it.
TEST(WebServe, FirstLineIsThePageAndThePageCarriesItsFilesAndToken) {
    Printer printer;
    Served served({printer.Port()});
    EXPECT_EQ(served.token.size(), 32u);

    auto page = served.client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // This policy lets the browser run scripts from the server's own address only, which is why
    // the page has to load /app.js as a file.
    EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("script-src 'self'"));
    EXPECT_THAT(page->body, HasSubstr("<script src=\"/app.js\""));
    for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
             {"/app.js", "text/javascript; charset=utf-8"}, {"/app.css", "text/css; charset=utf-8"}}) {
        auto file = served.client.Get(path.c_str());
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->status, 200) << path;
        EXPECT_EQ(file->get_header_value("Content-Type"), type) << path;
        // A low bound that tells a real file from an empty or stub reply, without tying the test
        // to the exact size.
        EXPECT_GT(file->body.size(), 100u) << path;
    }
    auto missing = served.client.Get("/other.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    const json printers = served.GetJson("/api/printers");
    ASSERT_EQ(printers["printers"].size(), 1u);
    EXPECT_EQ(printers["printers"][0]["address"], printer.Port());
    EXPECT_EQ(printers["reveal"], false);

    const json items = served.GetJson("/api/items");
    EXPECT_EQ(items["groups"].size(), 4u);
    // Compared with the catalogue itself, so adding an item there needs no change here.
    EXPECT_EQ(items["items"].size(), prnif::core::Catalogue().size());
}

TEST(WebServe, AValueOutsideItsRangeIsReportedApartAndNeverAsTheSetting) {
    json state = PrinterState();
    // The range for this item is 0 to 9, so 200 can be held by the printer but is no valid
    // setting.
    state["usbClass"] = 200;
    Printer printer(json::object(), state);
    Served served({printer.Port()});
    const json settings = served.GetJson("/api/printers/0/settings");
    EXPECT_FALSE(settings["items"].contains("usb-class")) << settings.dump();
    EXPECT_EQ(settings["outOfRange"]["usb-class"]["value"], 200);
    EXPECT_EQ(settings["outOfRange"]["usb-class"]["message"], "200 is outside its range (a whole number from 0 to 9)");
    EXPECT_EQ(settings["items"]["baud-rate"], 57600);
    // Reading the value worked, so it does not count as failed. The three lists keep apart what is
    // valid, what is out of range and what could not be read.
    EXPECT_TRUE(settings["failed"].empty());
}

TEST(WebServe, SettingsAreTheValuesThePrinterHoldsWithoutItsSecrets) {
    Printer printer;
    Served served({printer.Port()});
    const json settings = served.GetJson("/api/printers/0/settings");
    // Compares the complete set with what the tool reads over its own connection, so an item that
    // is missing or extra on either side fails as well.
    EXPECT_EQ(settings["items"], printer.Items());
    EXPECT_EQ(settings["items"]["baud-rate"], 57600);
    EXPECT_EQ(settings["items"]["bt-item-b"], "one,two");
    EXPECT_TRUE(settings["failed"].empty());
    // Compared as a whole object: beside the flag there may be no entry, not even a masked one,
    // that hints at a held value.
    EXPECT_EQ(settings["security"], json({{"revealed", false}}));

    // Neither the reply nor the trace of the operation holds a secret.
    const json trace = served.GetJson("/api/printers/0/trace");
    EXPECT_EQ(trace["operation"], "refresh");
    EXPECT_GT(trace["lines"].size(), 24u);
    // Both texts are searched in full, so a secret would be found under whatever key it appeared.
    for (const std::string& text : {settings.dump(), trace.dump()}) {
        EXPECT_THAT(text, Not(HasSubstr(kSecret)));
        // The same secret as bytes written in hex, as a trace may show them: 53 is 'S', 33 is '3',
        // and so on for its first six characters.
        EXPECT_THAT(text, Not(HasSubstr("53 33 63 72 33 74")));
    }
}

TEST(WebServe, RevealSendsTheSecurityValues) {
    Printer printer;
    Served served({printer.Port()}, {"--reveal"});
    const json settings = served.GetJson("/api/printers/0/settings");
    EXPECT_EQ(settings["security"]["revealed"], true);
    EXPECT_EQ(settings["items"]["bt-security-q"], kSecret);
    EXPECT_EQ(settings["items"]["bt-security-r"], "9");
    EXPECT_EQ(settings["items"]["bt-security-x"], "3");
}

// Every refusal of the request checks, each with its status and error.
TEST(WebServe, RefusesForeignHostsOriginsMissingTokensAndBadBodies) {
    Printer printer;
    // The printer serves only to show at the end that no command arrived. The short reply limit
    // keeps the test quick should one be sent after all.
    Served served({printer.Port()}, {"--timeout", "200"});
    const std::string origin = served.Origin();
    const std::string token = served.token;
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        std::string contentType;
        int status;
        std::string error;
    };
    // 70 * 1024 is 71680 bytes. Blanks alone are no JSON document either, so the expected 413 also
    // shows that the size is checked before the body is parsed.
    const std::string big(70 * 1024, ' ');
    // Each row breaks one rule and keeps the others, so that the error names the check under test.
    // Two rows differ only in their wrong token: 32 characters, the length of a made-up token, get
    // "reload", which tells an old page to load again, while a text of another length gets
    // "token".
    const std::vector<Case> cases = {
        {"a rebinding name as Host",
         "GET",
         "/",
         {{"Host", "evil.example:" + std::to_string(served.port)}},
         "",
         "",
         403,
         "host"},
        {"the right name on another port",
         "GET",
         "/api/printers",
         {{"Host", "127.0.0.1:1"}, {"X-Prnif-Token", token}},
         "",
         "",
         403,
         "host"},
        {"no token", "GET", "/api/printers/0/settings", {}, "", "", 403, "token"},
        {"a wrong token",
         "GET",
         "/api/printers/0/settings",
         {{"X-Prnif-Token", "not-this-servers-token"}},
         "",
         "",
         403,
         "token"},
        {"the made-up token of an earlier run (a page left open across a restart)",
         "GET",
         "/api/printers/0/settings",
         {{"X-Prnif-Token", std::string(32, '0')}},
         "",
         "",
         403,
         "reload"},
        {"a token for the event stream missing", "GET", "/api/printers/0/events", {}, "", "", 403, "token"},
        {"a post without Origin",
         "POST",
         "/api/printers/0/apply",
         {{"X-Prnif-Token", token}},
         "{}",
         "application/json",
         403,
         "origin"},
        {"a post from another site",
         "POST",
         "/api/printers/0/apply",
         {{"X-Prnif-Token", token}, {"Origin", "http://evil.example"}},
         "{}",
         "application/json",
         403,
         "origin"},
        {"a post from the page without the token",
         "POST",
         "/api/printers/0/apply",
         {{"Origin", origin}},
         "{}",
         "application/json",
         403,
         "token"},
        {"a form post",
         "POST",
         "/api/printers/0/apply",
         {{"X-Prnif-Token", token}, {"Origin", origin}},
         "a=1",
         "application/x-www-form-urlencoded",
         415,
         "content-type"},
        {"a body over the limit",
         "POST",
         "/api/printers/0/apply",
         {{"X-Prnif-Token", token}, {"Origin", origin}},
         big,
         "application/json",
         413,
         "too-large"},
        {"bad JSON",
         "POST",
         "/api/printers/0/apply",
         {{"X-Prnif-Token", token}, {"Origin", origin}},
         "{\"items\": {\"baud-rate\": }",
         "application/json",
         400,
         "bad-json"},
        {"a printer that is not there",
         "GET",
         "/api/printers/7/settings",
         {{"X-Prnif-Token", token}},
         "",
         "",
         404,
         "printer"},
    };
    // The rows use GET and POST only; a row with another method would be sent as a POST.
    for (const Case& c : cases) {
        httplib::Result res = c.method == "GET"
                                  ? served.client.Get(c.path.c_str(), c.headers)
                                  : served.client.Post(c.path.c_str(), c.headers, c.body, c.contentType.c_str());
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        const json body = json::parse(res->body, nullptr, false);
        // The page acts on this short code, so it is compared exactly; the status alone would not
        // do, as 403 stands for host, origin, token and reload.
        EXPECT_EQ(body.value("error", ""), c.error) << c.what << ": " << res->body;
    }
    // A document that is JSON but not a valid settings file: every problem
    // with its JSON path, nothing sent.
    auto invalid =
        served.Post("/api/printers/0/apply", {{"format", "prnif-settings"},
                                              {"version", 1},
                                              {"items", {{"baud-rate", "fast"}, {"bt-item-1", std::string(81, 'x')}}}});
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->status, 400);
    const json problem = json::parse(invalid->body);
    EXPECT_EQ(problem["error"], "invalid");
    // The reply names one problem at its top level and lists them all under "problems".
    EXPECT_EQ(problem["path"], "$.items['baud-rate']");
    std::vector<std::string> paths;
    for (const json& entry : problem["problems"]) {
        paths.push_back(entry["path"]);
    }
    // Both bad items have to be listed, in whichever order, so the check does not stop at the
    // first one.
    EXPECT_THAT(paths, ::testing::UnorderedElementsAre("$.items['baud-rate']", "$.items['bt-item-1']"));
    // A masked secret is refused rather than written as a PIN.
    auto masked = served.Post("/api/printers/0/check", {{"format", "prnif-settings"},
                                                        {"version", 1},
                                                        {"items", json::object()},
                                                        {"bluetoothSecurity", {{"R", "**"}}}});
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->status, 400);
    EXPECT_EQ(json::parse(masked->body)["path"], "$.bluetoothSecurity.R");
    // None of it reached the printer: its log shows no command.
    EXPECT_THAT(printer.server.Stop(), Not(HasSubstr("<- ")));
}

TEST(WebServe, ProgressEventsFollowAnOperationToTheEnd) {
    Printer printer;
    Served served({printer.Port()});
    // Opened before the operation starts, otherwise the start event could pass before anyone
    // listens.
    EventReader events(served, 0);
    ASSERT_TRUE(events.Connected());
    served.GetJson("/api/printers/0/settings");
    const auto received = events.Finish();
    // The smallest run accepted is a start, two progress events and an end.
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received.front().first, "start");
    EXPECT_EQ(received.front().second["operation"], "refresh");
    EXPECT_EQ(received.back().first, "end");
    EXPECT_EQ(received.back().second["ok"], true);
    int last = -1;
    // Covers what lies between the first and the last event: with 6 events, numbers 1 to 4.
    // Writing i + 1 < size avoids a subtraction that would wrap round on an unsigned size.
    for (size_t i = 1; i + 1 < received.size(); ++i) {
        EXPECT_EQ(received[i].first, "progress");
        const int percent = received[i].second["percent"];
        // A percentage may repeat but not fall. Starting from -1 lets the first one be 0.
        EXPECT_GE(percent, last) << "progress went back at event " << i;
        last = percent;
    }
    EXPECT_EQ(last, 100);
}

TEST(WebServe, ASecondOperationWhileOneRunsIsBusy) {
    // The delay stretches the first operation so that the second request falls into it.
    Printer printer(json{{"replyDelayMs", 60}});
    Served served({printer.Port()});
    // Written by the other thread. It becomes -1 when no reply came, which tells a lost connection
    // from a status.
    std::atomic<int> firstStatus{0};
    std::thread first([&] {
        httplib::Client other("127.0.0.1", served.port);
        other.set_read_timeout(30);
        auto res = other.Get("/api/printers/0/settings", served.Headers());
        firstStatus = res ? res->status : -1;
    });
    // The first read takes over half a second (a dozen replies 60 ms each).
    bool sawBusy = false;
    // The list of printers is answered while an operation runs, so the busy flag can be polled.
    // Sending the second request without this wait could make it the first to arrive.
    for (int i = 0; i < 100 && !sawBusy; ++i) {
        std::this_thread::sleep_for(10ms);
        const json printers = served.GetJson("/api/printers");
        sawBusy = printers["printers"][0]["busy"] == true;
    }
    ASSERT_TRUE(sawBusy);
    auto second = served.Get("/api/printers/0/settings");
    ASSERT_TRUE(second);
    // The second request is refused at once instead of being queued behind the first.
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(json::parse(second->body)["error"], "busy");
    first.join();
    // Checked after the join, and it shows that the refused request did not disturb the running
    // one.
    EXPECT_EQ(firstStatus, 200);
}

TEST(WebServe, SeveralPortsAreSeveralPrinters) {
    // Only the baud rate and the name differ between the two, which is enough to tell whose values
    // a reply holds.
    json otherState = PrinterState();
    otherState["baudRate"] = 9600;
    otherState["bluetooth"]["1"] = "Back Office";
    Printer a;
    Printer b(json::object(), otherState);
    Served served({a.Port(), b.Port()});
    const json printers = served.GetJson("/api/printers");
    ASSERT_EQ(printers["printers"].size(), 2u);
    // Printers are numbered from 0 in the order of their --port arguments, so number 1 is the
    // second.
    EXPECT_EQ(printers["printers"][1]["address"], b.Port());
    EXPECT_EQ(served.GetJson("/api/printers/0/settings")["items"]["bt-item-1"], "Front Desk");
    EXPECT_EQ(served.GetJson("/api/printers/1/settings")["items"]["bt-item-1"], "Back Office");
    EXPECT_EQ(served.GetJson("/api/printers/1/settings")["items"]["baud-rate"], 9600);
}

TEST(WebServe, AnItemThatFailsIsReportedAgainstItWithTheResultMessage) {
    // The printer never answers: the first item fails with the library's
    // "no reply" and the rest are not asked (the walk stops, as `prnif show` does).
    Printer printer(json{{"silent", true}});
    // Each unanswered request costs the full reply limit, so it is set to 100 ms.
    Served served({printer.Port()}, {"--timeout", "100"});
    const json settings = served.GetJson("/api/printers/0/settings");
    EXPECT_TRUE(settings["items"].empty());
    EXPECT_EQ(settings["failed"].size(), ItemCount(prnif::core::Record::Interface));
    int answeredWithCode = 0;
    for (const auto& [item, failure] : settings["failed"].items()) {
        // An item that was really asked carries the library's result as a number. The others have
        // no number and say that they were not read.
        if (failure["result"].is_number_integer()) {
            ++answeredWithCode;
            EXPECT_THAT(failure["message"].get<std::string>(), HasSubstr("result -")) << item;
        } else {
            EXPECT_EQ(failure["message"], "not read: the printer does not answer") << item;
        }
    }
    // More than one would mean that the walk went on asking a silent printer and waited out the
    // limit each time.
    EXPECT_EQ(answeredWithCode, 1);

    // A printer that cannot be reached at all is a 502 with the reason.
    const std::string gone = printer.Port();
    // With the simulator gone nobody listens on its port, so this time the connection itself fails
    // and not an item.
    printer.server.Stop();
    auto res = served.Get("/api/printers/0/settings");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
    EXPECT_THAT(res->body, HasSubstr("127.0.0.1"));
}

TEST(WebServe, AGivenTokenIsRequiredAndNotPutIntoThePage) {
    Printer printer;
    const std::string token = "a-long-given-token-0123";
    Served served({printer.Port()}, {"--token", token});
    // A made-up token is put into the page, a given one is not: whoever opens the page has to
    // bring it.
    EXPECT_TRUE(served.token.empty()); // the page does not carry it
    // The token member is still empty, so this request carries no usable token.
    auto refused = served.Get("/api/printers");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    served.token = token;
    EXPECT_EQ(served.GetJson("/api/printers")["printers"].size(), 1u);

    // From the environment, where the process list does not show it.
    ::setenv("PRNIF_SERVE_TOKEN", token.c_str(), 1);
    // The tool inherits the environment when it is started, so the variable has to be set before
    // this line. It is removed right after, so that servers started by later tests do not pick it
    // up.
    Served fromEnvironment({printer.Port()});
    ::unsetenv("PRNIF_SERVE_TOKEN");
    EXPECT_TRUE(fromEnvironment.token.empty());
    fromEnvironment.token = token;
    EXPECT_EQ(fromEnvironment.GetJson("/api/printers")["printers"].size(), 1u);
}

TEST(WebServe, ListeningBeyondLoopbackNeedsAToken) {
    const ToolRun run = RunTool({"serve", "--listen", "0.0.0.0:0"}, 10s);
    // Refused before anything is served: the address line that a running server prints is absent
    // from the output.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("--token"));
    EXPECT_TRUE(run.out.empty());
    // A host name is refused here too; --listen takes a numeric address.
    const ToolRun bad = RunTool({"serve", "--listen", "somewhere:80"}, 10s);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_THAT(bad.err, HasSubstr("not an IP address"));
}

TEST(WebServe, StopsOnSigtermWithExitZeroHavingPrintedItsAddressFirst) {
    // Without --port the tool serves a printer of its own, which the list marks as built in.
    Served served({});
    EXPECT_EQ(served.GetJson("/api/printers")["printers"][0]["builtIn"], true);
    EventReader events(served, 0); // an open event stream does not hold the server up
    const auto start = std::chrono::steady_clock::now();
    served.tool.Signal(SIGTERM);
    const ToolRun run = served.tool.Wait(10s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The reader would keep its stream open for up to 30 s. The 4 s bound shows that the server
    // closes it by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // An exact match: the address is the whole of the standard output, so a script can read it
    // from there.
    EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(served.port) + "/\n");

    // Port 0 picks a free port, and the address line names it.
    ToolProcess any({"serve", "--listen", "127.0.0.1:0"});
    // The port is not known yet, so the page cannot be polled as in Served; a fixed pause gives
    // the tool time to start and print.
    std::this_thread::sleep_for(300ms);
    any.Signal(SIGTERM);
    const ToolRun anyRun = any.Wait(10s);
    EXPECT_EQ(anyRun.exitCode, 0) << anyRun.err;
    // The first digit may not be 0, which rules out that the requested port 0 is printed in place
    // of the chosen one.
    EXPECT_THAT(anyRun.out, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[1-9][0-9]*/\n"));
}

// Wraps items in the format and version that the API expects of a settings file. Without a second
// argument the security part is left out altogether, which is not the same as sending an empty
// one.
json Document(const json& items, const json& security = nullptr) {
    json document = {{"format", "prnif-settings"}, {"version", 1}, {"items", items}};
    if (!security.is_null()) {
        document["bluetoothSecurity"] = security;
    }
    return document;
}

// item -> status of an apply report
std::map<std::string, std::string> Statuses(const json& report) {
    // Keyed by item, so a test can compare statuses without depending on the order of the report.
    std::map<std::string, std::string> statuses;
    for (const json& entry : report["items"]) {
        statuses[entry["item"]] = entry["status"];
    }
    return statuses;
}

// Each family of items applied through the page's API, and the printer's
// state read back on its own connection afterwards.
// A printer on a serial line (the simulator's pseudo-terminal; a COM port
// mapped to it when the tool under test is prnif.exe under Wine) is read and
// written through the page as one on the network is.
TEST(WebServe, APrinterOnASerialPortIsReadAndWrittenAsOneOnTheNetwork) {
    ::Served printer("serial", StateFile());
    // Inside this namespace the plain name means the class above, while the leading :: on the line
    // before picks a different type from the global namespace. Its port goes into the list of
    // addresses as it is.
    Served served({printer.port});
    const json before = served.GetJson("/api/printers/0/settings");
    EXPECT_TRUE(before["failed"].empty()) << before.dump();
    EXPECT_EQ(before["items"]["bt-item-1"], "Front Desk");
    EXPECT_EQ(before["items"]["serial-item-2"], 4);
    auto res = served.Post("/api/printers/0/apply", Document({{"serial-item-2", 9}}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Statuses(json::parse(res->body))["serial-item-2"], "changed") << res->body;
    // Read from the printer again through the page; the report above only says what the apply
    // claims.
    EXPECT_EQ(served.GetJson("/api/printers/0/settings")["items"]["serial-item-2"], 9);
}

TEST(WebApply, EachItemFamilyReachesThePrinterAndASecondApplyChangesNothing) {
    Printer printer;
    Served served({printer.Port()});
    struct Family {
        const char* what;
        json document;
        json expected; // what `prnif show --json` then reports for those items
    };
    // The values have to differ from those in PrinterState, because a value already held is
    // reported "unchanged": usb-class goes from 2 to 4 and serial-item-4 from 6 to 200. The
    // families share one printer, so no item may appear in two of them with the same value.
    const std::vector<Family> families = {
        {"interface and USB",
         Document({{"interface-selection", 5}, {"usb-class", 4}}),
         {{"interface-selection", 5}, {"usb-class", 4}}},
        {"serial line",
         Document({{"baud-rate", 9600}, {"serial-item-2", 9}, {"serial-item-4", 200}}),
         {{"baud-rate", 9600}, {"serial-item-2", 9}, {"serial-item-4", 200}}},
        {"Bluetooth",
         Document({{"bt-item-1", "Till 2"}, {"bt-item-a", "a new item A"}, {"bt-item-b", "x,y"}, {"bt-item-i", "4"}}),
         {{"bt-item-1", "Till 2"}, {"bt-item-a", "a new item A"}, {"bt-item-b", "x,y"}, {"bt-item-i", "4"}}},
    };
    for (const Family& family : families) {
        auto res = served.Post("/api/printers/0/apply", family.document);
        ASSERT_TRUE(res) << family.what;
        ASSERT_EQ(res->status, 200) << family.what << ": " << res->body;
        const json report = json::parse(res->body);
        EXPECT_EQ(report["failed"], false) << family.what << ": " << res->body;
        for (const auto& [item, status] : Statuses(report)) {
            EXPECT_EQ(status, "changed") << family.what << ": " << item;
        }
        // Read past the server, on a connection of its own, so the report is checked against the
        // printer itself.
        const json now = printer.Items();
        for (const auto& [item, value] : family.expected.items()) {
            EXPECT_EQ(now[item], value) << family.what << ": " << item;
        }
        // The same document again: nothing differs, nothing is written.
        auto again = served.Post("/api/printers/0/apply", family.document);
        ASSERT_TRUE(again);
        const json second = json::parse(again->body);
        // An apply compares with what the printer holds before it writes, so repeating a document
        // is harmless.
        EXPECT_EQ(second["changed"], false) << family.what << ": " << again->body;
        for (const auto& [item, status] : Statuses(second)) {
            EXPECT_EQ(status, "unchanged") << family.what << ": " << item;
        }
    }

    // The security items: written without the page ever seeing them.
    auto res = served.Post("/api/printers/0/apply", Document(json::object(), {{"R", "Z"}, {"X", "0x41"}}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The new value may not be echoed either. It is searched for with its quotes, as a lone Z
    // could occur in some other word.
    EXPECT_THAT(res->body, Not(HasSubstr("\"Z\"")));
    EXPECT_EQ(Statuses(json::parse(res->body)),
              (std::map<std::string, std::string>{{"bt-security-r", "changed"}, {"bt-security-x", "changed"}}));
    // Security values are withheld by default, so the check needs --reveal.
    const ToolRun security = RunTool({"--port", printer.Port(), "--reveal", "bt-security", "show", "--json"});
    ASSERT_EQ(security.exitCode, 0) << security.err;
    const json held = json::parse(security.out);
    EXPECT_EQ(held["R"], "Z");
    // The document gave "0x41", a character by its code: hex 41 is 65, the letter A.
    EXPECT_EQ(held["X"], "A");
    EXPECT_EQ(held["S"], "8"); // the others keep their values
    EXPECT_EQ(held["Q"], kSecret);
    // The printer was left out of user setting mode.
    EXPECT_THAT(printer.server.Stop(), HasSubstr("<- leave user setting mode"));
}

// Every writable row of the host catalogue through the page's apply: a new
// item is covered here without new test code.
TEST(WebApply, EveryWritableItemOfTheCatalogueReachesThePrinter) {
    // Starts from an empty state object instead of PrinterState, so the test does not depend on
    // the values chosen there.
    Printer printer(json::object(), json::object());
    Served served({printer.Port()});
    // Exports what the printer holds, secrets included, since security items are among those
    // compared. The "-" sends the file to the standard output.
    const auto exported = [&printer] {
        const ToolRun run = RunTool({"--port", printer.Port(), "export", "--include-secrets", "-"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(run.out);
    };
    // The cases are derived from the current export. Their values have to differ from it, because
    // each item is expected to come back as "changed".
    const std::vector<ItemCase> cases = WritableItemCases(exported());
    auto res = served.Post("/api/printers/0/apply", FileOf(cases));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::map<std::string, std::string> statuses = Statuses(json::parse(res->body));
    // Has to hold before the loop: equal counts show that no case was dropped from the report, and
    // statuses.at() throws for an item that is not in it.
    ASSERT_EQ(statuses.size(), cases.size()) << res->body;
    const json after = exported();
    for (const ItemCase& c : cases) {
        EXPECT_EQ(statuses.at(c.row->name), "changed") << c.row->name;
        EXPECT_EQ(FileValue(after, *c.row), c.value) << c.row->name;
    }
}

// The page writes by the tool's rules: a baud rate that is not a standard one
// needs ?force=1; Cancel ends an apply at its next exchange and leaves the mode.
TEST(WebApply, AnOddBaudRateNeedsForceAndCancelEndsAnApply) {
    Printer printer(json{{"replyDelayMs", 40}});
    Served served({printer.Port()});
    auto refused = served.Post("/api/printers/0/apply", Document({{"baud-rate", 12345}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_THAT(refused->body, HasSubstr("not a standard rate"));
    EXPECT_THAT(refused->body, HasSubstr("$.items['baud-rate']"));
    // The same document as before, so the parameter alone makes the difference between 400 and
    // 200.
    auto forced = served.Post("/api/printers/0/apply?force=1", Document({{"baud-rate", 12345}}));
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->status, 200) << forced->body;
    EXPECT_EQ(printer.Items()["baud-rate"], 12345);

    // Filled by the thread and read only after its join, so it needs no lock. It stays null when
    // no report arrived, which the is_object check below catches.
    json report;
    std::thread apply([&] {
        httplib::Client other("127.0.0.1", served.port);
        other.set_read_timeout(30);
        auto res = other.Post("/api/printers/0/apply", served.PostHeaders(),
                              Document({{"serial-item-2", 9},
                                        {"serial-item-3", 9},
                                        {"serial-item-4", 9},
                                        {"bt-item-1", "Cancelled"},
                                        {"bt-item-a", "cancelled too"}})
                                  .dump(),
                              "application/json");
        if (res && res->status == 200) {
            report = json::parse(res->body);
        }
    });
    bool writing = false;
    for (int i = 0; i < 500 && !writing; ++i) {
        std::this_thread::sleep_for(5ms);
        writing = served.GetJson("/api/printers")["printers"][0]["busy"] == true;
    }
    ASSERT_TRUE(writing);
    // Five reads and the entry into the mode come to about 240 ms. A cancel sent before then would
    // hit the apply while it had nothing to leave, and the log check at the end would prove
    // nothing.
    std::this_thread::sleep_for(400ms); // five reads of 40 ms, then the mode is entered
    EXPECT_EQ(json::parse(served.Post("/api/printers/0/cancel", json::object())->body)["cancelled"], true);
    apply.join();
    ASSERT_TRUE(report.is_object()) << "the apply got no report";
    // A cancelled apply still answers 200 with a report, so the page learns how far it got.
    EXPECT_EQ(report["interrupted"], true) << report.dump();
    // The next operation runs again.
    EXPECT_EQ(served.GetJson("/api/printers/0/settings")["items"]["baud-rate"], 12345);
    const std::string log = printer.server.Stop();
    // The forced apply entered the mode earlier in this log. Searching from the end finds the
    // entry of the cancelled one, and the leave command has to come after that.
    const size_t entered = log.rfind("<- enter user setting mode");
    ASSERT_NE(entered, std::string::npos) << log;
    EXPECT_NE(log.find("<- leave user setting mode", entered), std::string::npos) << log;
}

// Stopping the server while an apply writes: the apply ends at its next
// exchange, leaves user setting mode and reports what it wrote.
TEST(WebApply, StoppingTheServerMidApplyLeavesUserSettingMode) {
    // The delay makes the apply last long enough for the signal to arrive in its middle.
    Printer printer(json{{"replyDelayMs", 40}});
    Served served({printer.Port()});
    std::atomic<bool> done{false};
    json report;
    std::thread apply([&] {
        httplib::Client other("127.0.0.1", served.port);
        other.set_read_timeout(30);
        auto res = other.Post("/api/printers/0/apply", served.PostHeaders(),
                              Document({{"serial-item-2", 9},
                                        {"serial-item-3", 9},
                                        {"serial-item-4", 9},
                                        {"bt-item-1", "Stopped"},
                                        {"bt-item-a", "stopped too"},
                                        {"baud-rate", 9600}})
                                  .dump(),
                              "application/json");
        if (res && res->status == 200) {
            report = json::parse(res->body);
        }
        done = true;
    });
    // Signal once the writes have begun: the printer is then in user setting mode.
    bool writing = false;
    // Busy only says that the apply has begun, possibly still with its reads, hence the further
    // pause below.
    for (int i = 0; i < 500 && !writing; ++i) {
        std::this_thread::sleep_for(5ms);
        writing = served.GetJson("/api/printers")["printers"][0]["busy"] == true;
    }
    ASSERT_TRUE(writing);
    std::this_thread::sleep_for(400ms); // six reads of 40 ms, then the mode is entered
    served.tool.Signal(SIGTERM);
    // The server has to finish the exchange in hand, leave the mode and send the report before it
    // exits, so it gets more time than in the plain stop test.
    const ToolRun run = served.tool.Wait(20s);
    apply.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(done);
    // The client receives its report although the server is on its way out: the open request is
    // answered before the process ends.
    ASSERT_TRUE(report.is_object()) << "the apply got no report";
    EXPECT_EQ(report["interrupted"], true) << report.dump();
    const std::string log = printer.server.Stop();
    const size_t entered = log.rfind("<- enter user setting mode");
    ASSERT_NE(entered, std::string::npos) << log;
    // A printer left in that mode would stay there after the tool is gone, so the leave command
    // has to follow the last entry.
    EXPECT_NE(log.find("<- leave user setting mode", entered), std::string::npos) << log;
}

TEST(WebApply, CheckComparesWithoutWritingAndDownloadIsTheSettingsFile) {
    Printer printer;
    Served served({printer.Port()});
    const json file = served.GetJson("/api/printers/0/settings-file");
    EXPECT_EQ(file["format"], "prnif-settings");
    EXPECT_EQ(file["items"]["baud-rate"], 57600);
    // Items that cannot be written are kept in a part of their own, so the file still documents
    // them without asking for a change.
    EXPECT_EQ(file["readOnly"]["bt-item-0"], "addr-00-11");
    EXPECT_FALSE(file.contains("bluetoothSecurity")); // not without --reveal
    EXPECT_THAT(file.dump(), Not(HasSubstr(kSecret)));

    // Changes one value in the downloaded file and sends the whole back, which also shows that a
    // download is accepted as input unedited.
    json changedFile = file;
    changedFile["items"]["baud-rate"] = 115200;
    const auto res = served.Post("/api/printers/0/check", changedFile);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Compared as a whole, so a second entry would fail the test: only the item that differs is
    // listed. The extra pair of braces makes "items" an array with one object in it.
    EXPECT_EQ(json::parse(res->body),
              json({{"changed", true}, {"items", {{{"item", "baud-rate"}, {"before", 57600}, {"after", 115200}}}}}));
    EXPECT_EQ(printer.Items()["baud-rate"], 57600);
    EXPECT_THAT(printer.server.Stop(), Not(HasSubstr("enter user setting mode")));
}

TEST(WebApply, ProgressOfAnApplyRisesToOneHundred) {
    Printer printer;
    Served served({printer.Port()});
    // Listens from before the apply, so that its start event is the first one received.
    EventReader events(served, 0);
    auto res = served.Post("/api/printers/0/apply", Document({{"baud-rate", 19200}, {"bt-item-1", "P"}}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto received = events.Finish();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received.front().second["operation"], "apply");
    int last = -1;
    // Filters by name instead of by position, so other kinds of events in between do not matter
    // here.
    for (const auto& [name, data] : received) {
        if (name == "progress") {
            EXPECT_GE(data["percent"].get<int>(), last);
            last = data["percent"];
        }
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(received.back().second["ok"], true);
}

TEST(WebApply, ASecondApplyWhileOneRunsIsBusy) {
    // Slow replies keep the first apply running while the second one is sent.
    Printer printer(json{{"replyDelayMs", 40}});
    Served served({printer.Port()});
    std::atomic<int> firstStatus{0};
    std::thread first([&] {
        httplib::Client other("127.0.0.1", served.port);
        other.set_read_timeout(30);
        auto res = other.Post("/api/printers/0/apply", served.PostHeaders(),
                              Document({{"baud-rate", 9600}, {"bt-item-1", "First"}}).dump(), "application/json");
        firstStatus = res ? res->status : -1;
    });
    bool sawBusy = false;
    for (int i = 0; i < 200 && !sawBusy; ++i) {
        std::this_thread::sleep_for(5ms);
        sawBusy = served.GetJson("/api/printers")["printers"][0]["busy"] == true;
    }
    ASSERT_TRUE(sawBusy);
    // Names the same item with another value, so the final read shows which of the two requests
    // was carried out.
    auto second = served.Post("/api/printers/0/apply", Document({{"bt-item-1", "Second"}}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(json::parse(second->body)["error"], "busy");
    first.join();
    EXPECT_EQ(firstStatus, 200);
    // The status of 409 could still hide a write; the value held by the printer rules that out.
    EXPECT_EQ(printer.Items()["bt-item-1"], "First");
}

// A printer that misbehaves in the middle of an apply: each item's result
// says what happened to it, and what the report calls changed is what the
// printer holds.
TEST(WebApply, AFaultDuringAnApplyIsReportedPerItem) {
    // The reply and write counts below rest on three items being written in the order
    // serial-item-2, bt-item-1, baud-rate. Adding an item to the document or changing that order
    // shifts the moment at which each fault strikes.
    const json document = Document({{"serial-item-2", 9}, {"bt-item-1", "Renamed"}, {"baud-rate", 9600}});

    // Silent from the writes on: the three reads and the mode's entry are
    // answered, then nothing. The writes are taken (and applied), but none can
    // be read back, so none is reported changed; the mode is left all the same.
    Printer silent(json{{"silentAfterReplies", 4}});
    // Each exchange with the silent printer runs into the reply limit, so a short one keeps the
    // test quick.
    Served overTcp({silent.Port()}, {"--timeout", "100"});
    auto res = overTcp.Post("/api/printers/0/apply", document);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json report = json::parse(res->body);
    // The request itself succeeds with 200 although no item did. Faults of the printer are told in
    // the report, not by the HTTP status.
    EXPECT_EQ(report["failed"], true);
    auto statuses = Statuses(report);
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{
                            {"serial-item-2", "failed"}, {"bt-item-1", "failed"}, {"baud-rate", "failed"}}))
        << res->body;
    for (const json& entry : report["items"]) {
        EXPECT_FALSE(entry["before"].is_null()) << entry.dump(); // read before the silence
        EXPECT_FALSE(entry.value("message", "").empty()) << entry.dump();
    }
    const std::string log = silent.server.Stop();
    EXPECT_THAT(log, HasSubstr("~~ silent: no reply"));
    EXPECT_THAT(log, HasSubstr("<- leave user setting mode"));

    // Busy in the middle: the second setting write meets six busy answers and
    // runs out of retries; the others are written and verified. The state is
    // read back through the same server, whose in-process printer stays open.
    // Before it: three reads, the mode's entry, and for the first setting the
    // opening string, the write and its read-back, then the second's opening
    // string: eight writes.
    Served busy({"sim:" + StateFile({{"busyWrites", 6}, {"busyAfterWrites", 8}})});
    // Sends the same document as above, so the differences in the report come from the fault
    // alone.
    res = busy.Post("/api/printers/0/apply", document);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    report = json::parse(res->body);
    statuses = Statuses(report);
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{
                            {"serial-item-2", "changed"}, {"bt-item-1", "failed"}, {"baud-rate", "changed"}}))
        << res->body;
    // By now the six busy answers have been used up, so this read gets through and shows what the
    // printer really holds.
    const json after = busy.GetJson("/api/printers/0/settings")["items"];
    EXPECT_EQ(after["serial-item-2"], 9);
    EXPECT_EQ(after["bt-item-1"], "Front Desk"); // as before: the write never went out
    EXPECT_EQ(after["baud-rate"], 9600);

    // Disconnect: the line drops after the first write in user setting mode.
    // Three reads and the mode entry are four writes; the fifth is the first setting.
    Served dropped({"sim:" + StateFile({{"disconnectAfterWrites", 5}})});
    res = dropped.Post("/api/printers/0/apply", document);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    report = json::parse(res->body);
    EXPECT_EQ(report["failed"], true);
    statuses = Statuses(report);
    // All three items appear in the report, including the ones that could not be tried any more
    // after the line had dropped.
    EXPECT_EQ(statuses.size(), 3u);
    // Only the two later items are checked by status. The drop strikes around the first setting's
    // write, so the test leaves that one's result open.
    EXPECT_EQ(statuses["bt-item-1"], "failed") << res->body;
    EXPECT_EQ(statuses["baud-rate"], "failed") << res->body;
}

} // namespace
