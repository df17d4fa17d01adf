// Progress events of one printer's operations, kept in order for the page's
// server-sent-event streams: a publisher appends; one writer thread sends
// them to every open stream, so that an open page holds no worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace prnif::web {

struct Event {
    uint64_t id;
    std::string name; // "start", "progress", "end"
    std::string data; // one line of JSON
};

class CEventHub {
public:
    void Publish(const std::string& name, const std::string& data);
    // The id of the newest event (0 when none): a new stream starts after it.
    uint64_t Latest() const;
    // The first event after `after`, waiting up to `wait` for one; nothing
    // when none came or the hub was closed.
    std::optional<Event> Next(uint64_t after, std::chrono::milliseconds wait);
    // The events after `after`, oldest first.
    std::vector<Event> After(uint64_t after) const;
    // Called after every event published (set before any is).
    void OnPublish(std::function<void()> wake) { onPublish = std::move(wake); }
    // Wakes every waiting stream for good (the server is stopping).
    void Close();
    bool Closed() const;

private:
    std::function<void()> onPublish;
    static constexpr size_t kKept = 512; // a stream that falls further behind skips ahead
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<Event> events;
    uint64_t nextId = 1;
    bool closed = false;
};

// An event stream's text for one event ("id: 3\nevent: progress\ndata: {...}\n\n").
std::string FormatEvent(const Event& event);

struct StreamLimits {
    size_t perClient = 16; // streams from one client address
    size_t total = 256;
    std::chrono::milliseconds ping{15000}; // a comment line this often, so that a closed page is noticed
    size_t backlog = 256 * 1024;           // bytes a stream may fall behind before it is dropped
};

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
    // Takes over the connection `fd` of an admitted stream; `printer`: only
    // that printer's events, none: every printer's.
    void Add(int fd, const std::string& client, std::optional<int> printer);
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
    void Drop(int fd);

    std::vector<CEventHub*> hubs;
    std::vector<uint64_t> cursors; // the last event of each hub sent
    StreamLimits limits;
    int epollFd = -1;
    int wakeFd = -1;
    mutable std::mutex lock;
    std::map<std::string, size_t> perClient; // admitted or open
    size_t admitted = 0;
    bool stopping = false;
    bool ended = false; // the writer has closed every stream
    std::vector<std::unique_ptr<Stream>> arriving;
    std::map<int, std::unique_ptr<Stream>> streams; // the writer thread's own
    std::optional<std::pair<std::string, std::string>> farewell;
    std::thread writer;
};

} // namespace prnif::web
