// Serial ports through the Win32 communications functions: CreateFileW on
// \\.\COMn opened for overlapped I/O, the line settings with SetCommState,
// waits for input with WaitCommEvent and ClearCommError, PurgeComm for the input.
#include "transports/serial_transport.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "transports/transport_status.h"
#include "transports/win32_support.h"

namespace prnif {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait one SetCommTimeouts value can ask for (MAXDWORD has a meaning of its own).
constexpr DWORD kLongestWait = MAXDWORD - 1;
// The longest a wait for the byte event lasts before the queue is looked at
// again: a driver that misses an event costs at most this much.
constexpr Milliseconds kEventSlice{50};
// How long a write may overrun its time-out before it is cancelled, for a
// driver whose write time-out does not end it.
constexpr Milliseconds kWriteOverrun{200};

DWORD WaitOf(Milliseconds wait) {
    return static_cast<DWORD>(std::clamp<long long>(wait.count(), 0, kLongestWait));
}

// One overlapped operation slot with its manual-reset event.
class COverlapped {
public:
    COverlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (event == nullptr) {
            throw std::runtime_error("cannot create an event: " + Win32ErrorText(GetLastError()));
        }
    }
    ~COverlapped() { CloseHandle(event); }
    COverlapped(const COverlapped&) = delete;
    COverlapped& operator=(const COverlapped&) = delete;

    // A fresh OVERLAPPED for the next operation.
    OVERLAPPED* Start() {
        slot = OVERLAPPED{};
        slot.hEvent = event;
        ResetEvent(event);
        return &slot;
    }
    OVERLAPPED* Slot() { return &slot; }
    HANDLE Event() const { return event; }

private:
    HANDLE event;
    OVERLAPPED slot{};
};

// A byte channel over an open COM port. No read ever waits in the driver: the
// read time-outs are {MAXDWORD, 0, 0}, which returns at once with what has
// arrived, and a read asks for no more than ClearCommError counts as queued.
// Waiting for the printer is a look at that count, then WaitCommEvent for
// EV_RXCHAR until a character arrives or the wait ends, then another look;
// a character that arrives between the look and the wait is in the event
// history, so the wait ends at once. Wine 8 breaks both of the usual ways on
// a COM port mapped to a pseudo-terminal: a ReadFile with {MAXDWORD,
// MAXDWORD, N} waits out all N ms even with the reply buffered, and every
// overlapped WaitCommEvent ends after about 2 ms with ERROR_OPERATION_ABORTED,
// whatever arrived. A wait that ends aborted without the channel having ended
// it (never on Windows, where only a mask change, a purge or a cancel does),
// or a driver that cannot wait for events at all, makes the channel look at
// the count every millisecond instead.
//
// The port's line settings and time-outs from before the open are put back
// when the channel closes, so that the port is left as the tool found it.
class CCommChannel : public CByteChannel {
public:
    CCommChannel(HANDLE openPort, const DCB& lineBefore, const COMMTIMEOUTS& timeoutsBefore)
        : port(openPort), savedLine(lineBefore), savedTimeouts(timeoutsBefore) {}
    ~CCommChannel() override {
        SetCommState(port, &savedLine);
        SetCommTimeouts(port, &savedTimeouts);
        CloseHandle(port);
    }
    CCommChannel(const CCommChannel&) = delete;
    CCommChannel& operator=(const CCommChannel&) = delete;

    // Sets the time-outs and the event mask once; throws std::runtime_error.
    void Prepare() {
        if (SetTimeouts(writeWait) != 0) {
            throw std::runtime_error("cannot set the time-outs: " + Win32ErrorText(GetLastError()));
        }
        eventsWork = SetCommMask(port, EV_RXCHAR) != 0;
    }

    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override {
        *ready = false;
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            DWORD queued = 0;
            if (const uint32_t status = Queued(&queued); status != 0) {
                return status;
            }
            if (queued > 0) {
                *ready = true;
                return PRNIF_TS_OK;
            }
            const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
            if (left <= Milliseconds{0}) {
                return PRNIF_TS_OK;
            }
            if (!eventsWork) {
                Sleep(1);
                continue;
            }
            if (const uint32_t status = WaitForCharacter(std::min(left, kEventSlice)); status != 0) {
                return status;
            }
        }
    }

    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        DWORD queued = 0;
        if (const uint32_t status = Queued(&queued); status != 0 || queued == 0 || capacity == 0) {
            return status;
        }
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(capacity, queued));
        if (!ReadFile(port, buffer, wanted, nullptr, reading.Start()) && GetLastError() != ERROR_IO_PENDING) {
            return StatusFromWin32Error(GetLastError());
        }
        DWORD done = 0;
        if (!GetOverlappedResult(port, reading.Slot(), &done, TRUE)) {
            return StatusFromWin32Error(GetLastError());
        }
        *got = done;
        return PRNIF_TS_OK;
    }

    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override {
        *written = 0;
        // A write time-out of 0 would mean "for ever": at least one millisecond.
        const DWORD wait = std::max<DWORD>(1, WaitOf(timeout));
        if (const uint32_t status = SetTimeouts(wait); status != 0) {
            return status;
        }
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
        if (!WriteFile(port, data, wanted, nullptr, writing.Start()) && GetLastError() != ERROR_IO_PENDING) {
            return StatusFromWin32Error(GetLastError());
        }
        bool cancelled = false;
        if (WaitForSingleObject(writing.Event(), WaitOf(Milliseconds{wait} + kWriteOverrun)) == WAIT_TIMEOUT) {
            CancelIoEx(port, writing.Slot());
            cancelled = true;
        }
        DWORD done = 0;
        const bool finished = GetOverlappedResult(port, writing.Slot(), &done, TRUE) != 0;
        *written = done; // short when the line did not take everything in time
        if (!finished && !(cancelled && GetLastError() == ERROR_OPERATION_ABORTED)) {
            return StatusFromWin32Error(GetLastError());
        }
        return PRNIF_TS_OK;
    }

    uint32_t LineStatus() override {
        // Reading the line status also clears a framing, parity or overrun
        // error, which would otherwise stop the port until cleared.
        DWORD errors = 0;
        COMSTAT state{};
        if (!ClearCommError(port, &errors, &state)) {
            return StatusFromWin32Error(GetLastError());
        }
        return PRNIF_TS_OK;
    }

    uint32_t DropInput() override {
        if (!PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR)) {
            return StatusFromWin32Error(GetLastError());
        }
        return PRNIF_TS_OK;
    }

    // A read takes all the port has queued, up to the buffer's size.
    bool ReadTakesAllWaiting() const override { return true; }

private:
    // Sets the port's time-outs when the write time-out differs from the one in force.
    uint32_t SetTimeouts(DWORD newWriteWait) {
        if (timeoutsSet && newWriteWait == writeWait) {
            return PRNIF_TS_OK;
        }
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = newWriteWait;
        if (!SetCommTimeouts(port, &timeouts)) {
            timeoutsSet = false;
            return StatusFromWin32Error(GetLastError());
        }
        writeWait = newWriteWait;
        timeoutsSet = true;
        return PRNIF_TS_OK;
    }

    // The bytes in the driver's input queue; reading the count also clears a
    // line error.
    uint32_t Queued(DWORD* queued) {
        DWORD errors = 0;
        COMSTAT state{};
        if (!ClearCommError(port, &errors, &state)) {
            return StatusFromWin32Error(GetLastError());
        }
        *queued = state.cbInQue;
        return PRNIF_TS_OK;
    }

    // Waits at most `wait` for a character to arrive; the caller looks at the
    // queue afterwards, whatever ended the wait.
    uint32_t WaitForCharacter(Milliseconds wait) {
        DWORD events = 0;
        if (WaitCommEvent(port, &events, waiting.Start())) {
            return PRNIF_TS_OK; // an event was already there
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            eventsWork = false; // a driver that cannot wait for events
            return PRNIF_TS_OK;
        }
        const bool timedOut = WaitForSingleObject(waiting.Event(), WaitOf(wait)) == WAIT_TIMEOUT;
        if (timedOut) {
            // A new event mask ends the pending wait at once.
            SetCommMask(port, EV_RXCHAR);
        }
        DWORD unused = 0;
        if (!GetOverlappedResult(port, waiting.Slot(), &unused, TRUE)) {
            const DWORD error = GetLastError();
            if (error != ERROR_OPERATION_ABORTED) {
                return StatusFromWin32Error(error);
            }
            if (!timedOut) {
                eventsWork = false; // ended by no one: Wine's way, see above
            }
        }
        return PRNIF_TS_OK;
    }

    HANDLE port;
    DCB savedLine;
    COMMTIMEOUTS savedTimeouts;
    COverlapped reading;
    COverlapped writing;
    COverlapped waiting;
    bool eventsWork = false;
    bool timeoutsSet = false;
    DWORD writeWait = 2000;
};

// "COM3" becomes \\.\COM3, which also reaches COM10 and above; a name that
// already starts with \\ is a device path and is used as it is.
std::wstring DevicePathOf(const std::string& device) {
    if (device.rfind("\\\\", 0) == 0) {
        return WideFromUtf8(device);
    }
    return L"\\\\.\\" + WideFromUtf8(device);
}

BYTE ParityOf(Parity parity) {
    switch (parity) {
    case Parity::None:
        return NOPARITY;
    case Parity::Odd:
        return ODDPARITY;
    case Parity::Even:
        return EVENPARITY;
    case Parity::Mark:
        return MARKPARITY;
    case Parity::Space:
        return SPACEPARITY;
    }
    return NOPARITY;
}

} // namespace

std::unique_ptr<CStreamTransport> OpenSerial(const SerialAddress& address, ReadTiming timing) {
    const std::string where = FormatTransportAddress(address);
    const HANDLE port = CreateFileW(DevicePathOf(address.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A COM port is opened by one program at a time: another one has it.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            throw std::runtime_error(where + ": busy: in use by another program");
        }
        throw std::runtime_error(where + ": cannot open: " + Win32ErrorText(error));
    }
    DCB before{};
    before.DCBlength = sizeof before;
    COMMTIMEOUTS timeoutsBefore{};
    bool saved = false;
    auto fail = [&](const char* step) {
        const std::string reason = Win32ErrorText(GetLastError());
        if (saved) {
            SetCommState(port, &before);
        }
        CloseHandle(port);
        throw std::runtime_error(where + ": " + step + ": " + reason);
    };
    if (!GetCommState(port, &before) || !GetCommTimeouts(port, &timeoutsBefore)) {
        fail("not a serial port");
    }
    saved = true;
    DCB line = before;
    line.BaudRate = static_cast<DWORD>(address.baudRate);
    line.ByteSize = static_cast<BYTE>(address.dataBits);
    line.Parity = ParityOf(address.parity);
    line.StopBits = address.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = address.parity == Parity::None ? FALSE : TRUE;
    const bool rtsCts = address.flow == FlowControl::RtsCts;
    const bool xonXoff = address.flow == FlowControl::XonXoff;
    line.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
    line.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fOutX = xonXoff ? TRUE : FALSE;
    line.fInX = xonXoff ? TRUE : FALSE;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fAbortOnError = FALSE;
    if (!SetCommState(port, &line)) {
        fail("cannot set the line settings");
    }
    PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    std::unique_ptr<CCommChannel> channel;
    try {
        channel = std::make_unique<CCommChannel>(port, before, timeoutsBefore);
    } catch (...) {
        SetCommState(port, &before);
        CloseHandle(port);
        throw;
    }
    try {
        channel->Prepare(); // on failure the channel's end restores and closes the port
    } catch (const std::exception& error) {
        throw std::runtime_error(where + ": " + error.what());
    }
    return std::make_unique<CStreamTransport>(std::move(channel), SerialReadTiming(address, timing), where);
}

} // namespace prnif
