// The progress event lists behind the page's event streams, and the one
// thread that writes every open stream.
#include "web/event_hub.h"

#include "web/event_streams.h"

#include <cstdio>

namespace prnif::web {

// Keeps numbered events in a bounded list per hub and sends them to open pages as chunked
// server-sent events. Publishing appends under the hub's lock and wakes the poller; the writer
// thread then fetches what lies past its cursor for that hub and queues it on the matching
// streams. A stream is counted by Admit, handed over by Add, and from then on touched only by the
// writer, until Drop closes it and gives its place back. Stop makes the writer say goodbye, close
// everything and end.
void CEventHub::Publish(const std::string& name, const std::string& data) {
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(Event{nextId++, name, data});
        // Only the oldest event goes and ids are not reused: after 513 events the list holds 2 to
        // 513.
        if (events.size() > kKept) {
            events.pop_front();
        }
    }
    // Waiters and the callback run after the lock is released, so they can call back into the hub.
    changed.notify_all();
    if (onPublish) {
        onPublish();
    }
}

uint64_t CEventHub::Latest() const {
    std::lock_guard<std::mutex> guard(lock);
    return nextId - 1;
}

std::optional<Event> CEventHub::Next(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock);
    // Ids rise along the list, so looking at the last one is enough.
    const auto ready = [&] { return closed || (!events.empty() && events.back().id > after); };
    // Closing wins over waiting events: a closed hub returns nothing even if newer ones are kept.
    if (!changed.wait_for(guard, wait, ready) || closed) {
        return std::nullopt;
    }
    // If the events right after `after` have been discarded, this finds the oldest one kept: asked
    // for 5 with 100 to 611 kept, it returns 100.
    for (const Event& event : events) {
        if (event.id > after) {
            return event;
        }
    }
    return std::nullopt;
}

// Returns copies, so the caller can send them without holding the hub's lock.
std::vector<Event> CEventHub::After(uint64_t after) const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Event> newer;
    for (const Event& event : events) {
        if (event.id > after) {
            newer.push_back(event);
        }
    }
    return newer;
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
    // The blank line ends the event, so neither the name nor the data may contain a line break.
    return "id: " + std::to_string(event.id) + "\nevent: " + event.name + "\ndata: " + event.data + "\n\n";
}

namespace {

using Clock = std::chrono::steady_clock;

// One piece of a chunked answer.
std::string Chunk(const std::string& text) {
    char size[20];
    // The length is in hexadecimal and leaves out the line breaks around the text: ": ping\n\n" is
    // sent as "8\r\n: ping\n\n\r\n". Empty text must not come here, as a chunk of length 0 ends
    // the answer.
    std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    return size + text + "\r\n";
}

} // namespace

struct CEventStreams::Stream {
    socket_t fd;
    std::string client;
    std::optional<int> printer;
    std::string pending; // written to the stream's socket as it takes it
    bool waitingToWrite = false;
};

CEventStreams::CEventStreams(std::vector<CEventHub*> watched, StreamLimits streamLimits)
    : hubs(std::move(watched)), limits(streamLimits) {
    for (CEventHub* hub : hubs) {
        // Starting at the newest id means events from before the construction are not sent.
        cursors.push_back(hub->Latest());
        hub->OnPublish([this] { poller.Wake(); });
    }
    // Started last, because Run uses the cursors at once.
    writer = std::thread([this] { Run(); });
}

CEventStreams::~CEventStreams() {
    // An empty name sends no farewell event. After an earlier Stop this returns at once.
    Stop("", "");
    for (CEventHub* hub : hubs) {
        // The callbacks hold `this`, so they must not outlive the object.
        hub->OnPublish(nullptr);
    }
}

CEventStreams::Admission CEventStreams::Admit(const std::string& client) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping) {
        return Admission::Stopping;
    }
    if (admitted >= limits.total) {
        return Admission::ServerFull;
    }
    // Creates the client's count at zero on first sight; the reference stays valid as the lock is
    // held.
    size_t& mine = perClient[client];
    if (mine >= limits.perClient) {
        return Admission::ClientFull;
    }
    ++mine;
    ++admitted;
    return Admission::Admitted;
}

void CEventStreams::Release(const std::string& client) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = perClient.find(client);
    // A count that reaches zero is erased, so the map does not grow with every client ever seen.
    // Each admission must be released exactly once, since the total goes down in any case.
    if (found != perClient.end() && found->second > 0 && --found->second == 0) {
        perClient.erase(found);
    }
    --admitted;
}

void CEventStreams::Add(socket_t fd, const std::string& client, std::optional<int> printer, std::string unsent) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Tested under the lock that the writer holds when it sets `ended` and empties `arriving`:
        // a stream is either found by that last sweep or closed here, not lost between them.
        if (!ended) {
            arriving.push_back(std::make_unique<Stream>(Stream{fd, client, printer, std::move(unsent), false}));
            fd = INVALID_SOCKET;
        }
    }
    if (fd != INVALID_SOCKET) { // the writer has ended: the server is stopping
        CloseSocket(fd);
        // Called without the lock, which Release takes itself.
        Release(client);
        return;
    }
    poller.Wake();
}

size_t CEventStreams::Open() const {
    std::lock_guard<std::mutex> guard(lock);
    // Counts places reserved by Admit, even where Add has not been called yet.
    return admitted;
}

void CEventStreams::Stop(const std::string& name, const std::string& data) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!writer.joinable()) {
            return;
        }
        stopping = true;
        // The first caller's farewell is kept.
        if (!farewell) {
            farewell = std::make_pair(name, data);
        }
    }
    poller.Wake();
    // Joined outside the lock, because the writer needs it to finish.
    writer.join();
}

void CEventStreams::Send(Stream& stream, const std::string& text) {
    // Appended behind what is still pending, so chunks stay in order and whole when a socket takes
    // only part.
    stream.pending += Chunk(text);
    Flush(stream);
}

void CEventStreams::Flush(Stream& stream) {
    size_t sent = 0;
    long n = 0;
    while (sent < stream.pending.size() &&
           (n = SendSome(stream.fd, stream.pending.data() + sent, stream.pending.size() - sent)) > 0) {
        sent += static_cast<size_t>(n);
    }
    stream.pending.erase(0, sent);
    const bool waiting = !stream.pending.empty();
    // The poller is told only when the need changes. Watching for writability with nothing to
    // write would wake the loop over and over.
    if (waiting != stream.waitingToWrite) {
        stream.waitingToWrite = waiting;
        poller.Watch(stream.fd, static_cast<uint64_t>(stream.fd), true, waiting);
    }
}

void CEventStreams::Drop(socket_t fd) {
    const auto found = streams.find(fd);
    if (found == streams.end()) {
        return;
    }
    // Copied because erasing the entry destroys the stream that owns the name.
    const std::string client = found->second->client;
    // Forgotten before the close, as the system may give the same number to a new socket straight
    // away.
    poller.Forget(fd);
    CloseSocket(fd);
    streams.erase(found);
    Release(client);
}

void CEventStreams::Run() {
    Clock::time_point nextPing = Clock::now() + limits.ping;
    for (;;) {
        // A copy: handling an event may forget sockets.
        const std::vector<SocketEvent> events = poller.Wait(std::chrono::milliseconds(250));
        for (const SocketEvent& event : events) {
            const socket_t fd = static_cast<socket_t>(event.id);
            const auto found = streams.find(fd);
            // An earlier event of this batch may have dropped the stream.
            if (found == streams.end()) {
                continue;
            }
            if (event.writable) {
                Flush(*found->second);
            }
            if (event.readable) {
                // A page sends nothing on its stream: what comes is dropped, the end closes it.
                char buffer[4096];
                const long got = ReceiveSome(fd, buffer, sizeof buffer);
                if (got == 0 || got == -1) {
                    Drop(fd);
                }
            }
        }

        std::vector<std::unique_ptr<Stream>> fresh;
        std::optional<std::pair<std::string, std::string>> last;
        {
            // New streams and the farewell are taken in one step, and the sending is done without
            // the lock, so Admit and Add do not wait for sockets.
            std::lock_guard<std::mutex> guard(lock);
            fresh.swap(arriving);
            last = farewell;
        }
        for (auto& stream : fresh) {
            const socket_t fd = stream->fd;
            // Watched before the first Send, since Flush may change the watch.
            poller.Watch(fd, static_cast<uint64_t>(fd), true, false);
            // Moving the pointer into the map does not move the Stream, so this reference stays
            // valid.
            Stream& added = *stream;
            streams[fd] = std::move(stream);
            // Tells the browser to reconnect after 1000 ms; the line starting with a colon is a
            // comment. Any unsent part of the answer's head is already in `pending` and goes
            // first.
            Send(added, "retry: 1000\n: connected\n\n");
        }

        for (size_t hub = 0; hub < hubs.size(); ++hub) {
            for (const Event& event : hubs[hub]->After(cursors[hub])) {
                // Moves on even when no stream wants the event, so a later stream does not get it.
                cursors[hub] = event.id;
                const std::string text = FormatEvent(event);
                for (auto& [fd, stream] : streams) {
                    // A printer's number is its hub's position in the list.
                    if (!stream->printer || *stream->printer == static_cast<int>(hub)) {
                        Send(*stream, text);
                    }
                }
            }
        }
        if (Clock::now() >= nextPing) {
            nextPing = Clock::now() + limits.ping;
            for (auto& [fd, stream] : streams) {
                Send(*stream, ": ping\n\n");
            }
        }
        // Collected first, because Drop erases from the map being walked.
        std::vector<socket_t> behind;
        for (auto& [fd, stream] : streams) {
            if (stream->pending.size() > limits.backlog) {
                behind.push_back(fd);
            }
        }
        for (socket_t fd : behind) {
            Drop(fd);
        }

        if (last) {
            // The last words, the end of each answer, a second for them to leave.
            for (auto& [fd, stream] : streams) {
                if (!last->first.empty()) {
                    stream->pending += Chunk("event: " + last->first + "\ndata: " + last->second + "\n\n");
                }
                // A chunk of length 0 ends a chunked answer.
                stream->pending += "0\r\n\r\n";
                Flush(*stream);
            }
            // One deadline shared by all streams, so many slow pages delay the stop no longer than
            // one.
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < deadline) {
                bool waiting = false;
                for (auto& [fd, stream] : streams) {
                    Flush(*stream);
                    waiting = waiting || !stream->pending.empty();
                }
                if (!waiting) {
                    break;
                }
                poller.Wait(std::chrono::milliseconds(20));
            }
            std::vector<socket_t> open;
            for (auto& [fd, stream] : streams) {
                open.push_back(fd);
            }
            for (socket_t fd : open) {
                Drop(fd);
            }
            std::vector<std::unique_ptr<Stream>> late;
            {
                // From here Add closes newcomers itself; those that arrived during the farewell
                // are closed below without one.
                std::lock_guard<std::mutex> guard(lock);
                ended = true;
                late.swap(arriving);
            }
            for (auto& stream : late) {
                CloseSocket(stream->fd);
                Release(stream->client);
            }
            return;
        }
    }
}

} // namespace prnif::web
