// The simulated printer on a loopback TCP port, served on a thread of the test
// by the simulator's TCP server (POSIX or Winsock), keeping what the server
// reports; `idleTimeoutMs` > 0 drops a client silent for that long.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_server.h"
#include "sim/simulated_printer.h"

namespace prnif::test {

struct NotedTcpPrinter {
    explicit NotedTcpPrinter(int idleTimeoutMs = 0) : listener("127.0.0.1", 0) {
        server = std::thread([this, idleTimeoutMs] {
            listener.Run(
                printer, stop,
                [this](const std::string& text) {
                    std::lock_guard<std::mutex> lock(guard);
                    notes.push_back(text);
                },
                idleTimeoutMs);
        });
    }
    ~NotedTcpPrinter() { Stop(); }
    NotedTcpPrinter(const NotedTcpPrinter&) = delete;
    NotedTcpPrinter& operator=(const NotedTcpPrinter&) = delete;

    // Ends the server; it closes the client it serves.
    void Stop() {
        stop = true;
        if (server.joinable()) {
            server.join();
        }
    }
    bool Noted(const std::string& text) {
        std::lock_guard<std::mutex> lock(guard);
        for (const std::string& note : notes) {
            if (note.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    sim::CSimulatedPrinter printer;
    std::atomic<bool> stop{false};
    sim::CSimTcpServer listener;
    std::mutex guard;
    std::vector<std::string> notes;
    std::thread server;
};

} // namespace prnif::test
