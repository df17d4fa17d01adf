// Progress events of one printer's operations, kept in order for the page's
// server-sent-event streams: a publisher appends; one writer thread sends
// them to every open stream (event_streams.h), so that an open page holds no
// worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

} // namespace prnif::web
