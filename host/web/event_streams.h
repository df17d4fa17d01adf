// The open event streams of the page's server, written by one thread that
// waits on all of them at once (implemented in event_hub.cpp).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "web/event_hub.h"
#include "web/web_sockets.h"

namespace prnif::web {

// The open event streams of every printer, written by one thread: each
// stream is a connection whose answer head has been sent (chunked,
// text/event-stream); it gets the events of its printer, or of every printer.
class CEventStreams {
public:
    CEventStreams(std::vector<CEventHub*> hubs, StreamLimits limits);
    ~CEventStreams();
    CEventStreams(const CEventStreams&) = delete;
    CEventStreams& operator=(const CEventStreams&) = delete;

    enum class Admission { Admitted, ClientFull, ServerFull, Stopping };
    // Reserves a place for a stream from `client`; Add or Release follows an Admitted.
    Admission Admit(const std::string& client);
    void Release(const std::string& client);
    // Takes over the connection `fd` of an admitted stream, with the part of
    // its answer's head not sent yet; `printer`: only that printer's events,
    // none: every printer's.
    void Add(socket_t fd, const std::string& client, std::optional<int> printer, std::string unsent = {});
    // Sends `name` with `data` to every stream, ends them and closes them
    // (waiting up to a second for slow ones); later streams are refused.
    void Stop(const std::string& name, const std::string& data);
    size_t Open() const;
    const StreamLimits& Limits() const { return limits; }

private:
    struct Stream;
    void Run();
    void Send(Stream& stream, const std::string& text);
    void Flush(Stream& stream);
    void Drop(socket_t fd);

    std::vector<CEventHub*> hubs;
    std::vector<uint64_t> cursors; // the last event of each hub sent
    StreamLimits limits;
    CSocketPoller poller;
    mutable std::mutex lock;
    std::map<std::string, size_t> perClient; // admitted or open
    size_t admitted = 0;
    bool stopping = false;
    bool ended = false; // the writer has closed every stream
    std::vector<std::unique_ptr<Stream>> arriving;
    std::map<socket_t, std::unique_ptr<Stream>> streams; // the writer thread's own
    std::optional<std::pair<std::string, std::string>> farewell;
    std::thread writer;
};

} // namespace prnif::web
