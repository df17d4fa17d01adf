// Opening and closing a printer link, and what a failed exchange means.
#include "core/printer_link.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/os_support.h"
#include "core/core_errors.h"
#include "sim/sim_transport.h"
#include "transports/open_transport.h"

namespace prnif::core {
namespace {

// A transport the caller owns, seen through the host's transport base.
class CBorrowedLine : public CTransportBase {
public:
    // The pointer is kept without ownership: when the link destroys this wrapper, the caller's
    // transport stays as it was.
    CBorrowedLine(CHostTransport* inner, std::string name) : inner(inner), name(std::move(name)) {}
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override {
        return inner->Read(buffer, capacity, count, timeout);
    }
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override {
        return inner->Write(data, size, count, timeout);
    }
    uint32_t GetStatus() override { return inner->GetStatus(); }
    uint32_t Purge() override { return inner->Purge(); }
    std::string Describe() const override { return name; }

private:
    CHostTransport* inner;
    std::string name;
};

// A run reads the state file, changes the printer and writes the file back:
// two runs at once would each write over the other's changes. So a run holds
// FILE.lock from before the read until after the write, and a second run
// waits its turn within the connect time (runs of a few commands take
// milliseconds), then gives up saying why.
std::unique_ptr<CFileLock> LockStateFile(const std::string& file, int waitMs, const std::atomic<bool>* stop) {
    auto lock = std::make_unique<CFileLock>(file + ".lock");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The lock is tried before the stop and the deadline are looked at, so a free file is taken
    // even with a wait of 0 ms. With 3000 ms, a held one is tried again about every 5 ms until the
    // time is up.
    while (!lock->TryLock()) {
        if (stop != nullptr && stop->load()) {
            throw std::runtime_error("interrupted while waiting for " + file + ", which another run is using");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(file + " is in use by another run of the simulated printer (" + file +
                                     ".lock is held) and stayed so for " + std::to_string(waitMs) +
                                     " ms; try again when it has ended");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

} // namespace

CPrinterLink::CPrinterLink(LinkOptions given) : options(std::move(given)) {
    OpenOptions open;
    open.replyTimeout = Milliseconds{options.replyTimeoutMs};
    open.connectTimeout = Milliseconds{options.connectTimeoutMs};
    // Leaves the file name and the lock in members, because Close needs both long after the
    // opening is done. With an empty state file nothing is locked here and nothing is saved later.
    open.openSimulator = [this](const SimAddress& address) {
        simStateFile = address.stateFile;
        if (!simStateFile.empty()) {
            simLock = LockStateFile(simStateFile, options.connectTimeoutMs, options.stop);
        }
        // With an error_code, exists returns false instead of throwing, so a path that cannot be
        // examined leads to the notice and not to a failure at this point.
        std::error_code unreadable;
        if (!simStateFile.empty() && !std::filesystem::exists(FilePath(simStateFile), unreadable) && options.notice) {
            options.notice(simStateFile + " does not exist yet: the simulated printer starts from its default state");
        }
        return sim::OpenSimTransport(address.stateFile, FormatTransportAddress(address));
    };
    open.interrupt = options.stop;
    std::unique_ptr<CTransportBase> opened;
    try {
        opened = OpenTransport(options.address ? *options.address : TransportAddress{SimAddress{}}, open);
    } catch (const std::runtime_error& error) {
        throw CConnectFailure(error.what());
    }
    // A stop that came during the opening takes effect before a library handle exists. The
    // destructor does not run when a constructor throws: the members and the local transport
    // release themselves, and no state is saved.
    ThrowIfStopped();
    Start(std::move(opened));
}

CPrinterLink::CPrinterLink(CHostTransport* borrowed, std::string description, LinkOptions given)
    : options(std::move(given)) {
    Start(std::make_unique<CBorrowedLine>(borrowed, std::move(description)));
}

void CPrinterLink::Start(std::unique_ptr<CTransportBase> opened) {
    line = std::move(opened);
    // Calls go from the library through the tracer, if there is one, to the guard and then to the
    // line. The layers are joined by raw pointers, so all of them must live until the handle is
    // finalized.
    guard = std::make_unique<CExchangeGuard>(line.get(), Milliseconds{options.replyTimeoutMs}, options.stop);
    CHostTransport* used = guard.get();
    if (options.trace) {
        tracer = std::make_unique<CTracingTransport>(guard.get(), line->Describe(), options.trace, options.reveal);
        used = tracer.get();
    }
    handle = Initialize(used);
    if (handle == nullptr) {
        throw std::runtime_error("the library could not create its engine (out of memory)");
    }
}

CPrinterLink::~CPrinterLink() {
    try {
        // Close throws when the state cannot be saved, and an exception leaving a destructor would
        // end the program. With no notice set, the message is dropped.
        Close();
    } catch (const std::exception& error) {
        if (options.notice) {
            options.notice(error.what());
        }
    }
}

void CPrinterLink::Close() {
    if (closed) {
        return;
    }
    // Set before the work, so that a Close that threw over a failed save is not run a second time
    // by the destructor.
    closed = true;
    if (handle != nullptr) {
        UnregisterCallback(handle);
        Finalize(&handle);
    }
    // A `sim:FILE.json` printer keeps what this run changed for the next one.
    std::string failure;
    // The cast is made on the innermost line, as the guard and the tracer are other types. A
    // borrowed simulator sits behind its wrapper and has no state file here, so its state is left
    // to the caller.
    if (const auto* simulated = dynamic_cast<const sim::CSimTransport*>(line.get());
        simulated != nullptr && !simStateFile.empty()) {
        try {
            simulated->SaveState(simStateFile);
        } catch (const std::exception& error) {
            failure = std::string("the simulated printer's state was not saved, so this run's changes are lost: ") +
                      error.what();
        }
    }
    // The lock goes after the save, so that the next run reads what this one wrote, and before the
    // throw, so that a failed save does not keep the file locked.
    simLock.reset();
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

std::string CPrinterLink::Describe() const {
    return line->Describe();
}

void CPrinterLink::SetProgress(ProgressCallback callback, void* userData) {
    const int32_t result =
        callback != nullptr ? RegisterCallback(handle, callback, userData) : UnregisterCallback(handle);
    core::Check(result, "registering the progress callback");
}

bool CPrinterLink::StopRequested() const {
    return options.stop != nullptr && options.stop->load();
}

std::string CPrinterLink::StopReason() const {
    return options.stopReason ? options.stopReason() : std::string("interrupted");
}

void CPrinterLink::ThrowIfStopped() const {
    if (StopRequested()) {
        throw CInterrupted(StopReason());
    }
}

int32_t CPrinterLink::Explain(int32_t result) {
    const CExchangeGuard::Cut cut = guard->TakeCut();
    // A call that succeeded keeps its result even when a stop was noted, so finished work is not
    // reported as interrupted.
    if (result != PRNIF_OK && cut == CExchangeGuard::Cut::Interrupted) {
        throw CInterrupted(StopReason());
    }
    return result;
}

void CPrinterLink::Check(int32_t result, const std::string& what) {
    // The cut is taken on success too, so that it is not blamed on a later call. For a failure the
    // first reason that fits wins: a stop, a malformed reply, a missed deadline, then the plain
    // result code.
    const CExchangeGuard::Cut cut = guard->TakeCut();
    if (result == PRNIF_OK) {
        return;
    }
    if (cut == CExchangeGuard::Cut::Interrupted) {
        throw CInterrupted(StopReason());
    }
    // The transport refused bytes that are not one well-formed reply to the command.
    if (const std::string fault = guard->ReplyFault(); !fault.empty()) {
        throw CResultFailure(what, result, fault);
    }
    if (cut == CExchangeGuard::Cut::Deadline) {
        const std::string within =
            " within the printer's reply time of " + std::to_string(options.replyTimeoutMs) + " ms";
        // With 1000 ms, PRNIF_ERR_NO_REPLY gives "nothing within the printer's reply time of 1000
        // ms"; other codes give "the reply was not complete" with the same ending.
        throw CResultFailure(what, result,
                             result == PRNIF_ERR_NO_REPLY ? "nothing" + within : "the reply was not complete" + within);
    }
    core::Check(result, what);
}

} // namespace prnif::core
