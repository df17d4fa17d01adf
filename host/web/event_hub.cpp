// The progress event list behind the page's event streams.
#include "web/event_hub.h"

namespace prnif::web {

void CEventHub::Publish(const std::string& name, const std::string& data) {
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(Event{nextId++, name, data});
        if (events.size() > kKept) {
            events.pop_front();
        }
    }
    changed.notify_all();
}

uint64_t CEventHub::Latest() const {
    std::lock_guard<std::mutex> guard(lock);
    return nextId - 1;
}

std::optional<Event> CEventHub::Next(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock);
    const auto ready = [&] { return closed || (!events.empty() && events.back().id > after); };
    if (!changed.wait_for(guard, wait, ready) || closed) {
        return std::nullopt;
    }
    for (const Event& event : events) {
        if (event.id > after) {
            return event;
        }
    }
    return std::nullopt;
}

void CEventHub::Close() {
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }
    changed.notify_all();
}

bool CEventHub::Closed() const {
    std::lock_guard<std::mutex> guard(lock);
    return closed;
}

std::string FormatEvent(const Event& event) {
    return "id: " + std::to_string(event.id) + "\nevent: " + event.name + "\ndata: " + event.data + "\n\n";
}

} // namespace prnif::web
