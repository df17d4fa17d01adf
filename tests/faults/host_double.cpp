// The printer double and the progress recorder of the fault-injection tests.
#include "host_double.h"

#include <stdexcept>

namespace faults {

// Scripts a printer and records progress for the fault tests. Taught commands become queued
// replies through the fake transport's write hook, and each transport call is counted before it
// reaches the fake. Bookkeeping runs under Unwatched so it neither shifts nor triggers the
// injected allocation failures.
void ThrowNow(Throw kind) {
    switch (kind) {
    case Throw::Nothing:
        return;
    case Throw::BadAlloc:
        throw std::bad_alloc();
    case Throw::RuntimeError:
        throw std::runtime_error("host failure");
    case Throw::LengthError:
        throw std::length_error("host length failure");
    case Throw::Integer:
        throw 42;
    }
}

void PrinterDouble::Answer(const Bytes& command, std::vector<Bytes> replies) {
    Learn(command, std::move(replies), false);
}

void PrinterDouble::AnswerInPieces(const Bytes& command, std::vector<Bytes> pieces) {
    Learn(command, std::move(pieces), true);
}

void PrinterDouble::Learn(const Bytes& command, std::vector<Bytes> replies, bool inPieces) {
    Unwatched unwatched;
    answers.push_back({command, std::move(replies), inPieces});
    if (!fake.onWrite) {
        // The hook captures this, so the object must stay at the same address once a command has
        // been taught.
        fake.onWrite = [this](const Bytes& accepted) {
            for (const Answering& answer : answers) {
                if (answer.command == accepted) {
                    for (size_t i = 0; i < answer.replies.size(); ++i) {
                        const bool more = answer.inPieces && i + 1 < answer.replies.size();
                        fake.QueueReply(answer.replies[i], more ? PRNIF_TS_MORE_DATA : PRNIF_TS_OK);
                    }
                    // The first match wins: teaching the same command again does not replace its
                    // earlier replies.
                    return;
                }
            }
        };
    }
}

// Also disarms the throw and restarts the count, so set throwAt after calling this.
void PrinterDouble::Reset() {
    Unwatched unwatched;
    fake.reads.clear();
    fake.writes.clear();
    fake.statuses.clear();
    fake.events.clear();
    calls = 0;
    throwAt = 0;
    throwKind = Throw::Nothing;
}

void PrinterDouble::CountCall() {
    ++calls;
    // Equality makes the throw happen once: with throwAt 3, call 3 throws and call 4 goes through.
    // A throwing call never reaches the fake.
    if (throwAt != 0 && calls == throwAt) {
        ThrowNow(throwKind);
    }
}

uint32_t PrinterDouble::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) {
    CountCall();
    Unwatched unwatched;
    return fake.Read(buffer, capacity, count, timeout);
}

uint32_t PrinterDouble::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) {
    CountCall();
    Unwatched unwatched;
    return fake.Write(data, size, count, timeout);
}

uint32_t PrinterDouble::GetStatus() {
    CountCall();
    Unwatched unwatched;
    return fake.GetStatus();
}

uint32_t PrinterDouble::Purge() {
    CountCall();
    Unwatched unwatched;
    // Whatever an earlier exchange left unread is dropped, as on a real line.
    fake.reads.clear();
    return fake.Purge();
}

void PRNIF_CALL HostProgress::Callback(int32_t percent, void* userData) {
    auto* progress = static_cast<HostProgress*>(userData);
    {
        Unwatched unwatched;
        progress->points.push_back(percent);
    }
    // The report is stored before this test, so with throwAt 2 the second report throws but stays
    // in points.
    if (progress->throwAt != 0 && progress->points.size() == progress->throwAt) {
        ThrowNow(progress->throwKind);
    }
}

} // namespace faults
