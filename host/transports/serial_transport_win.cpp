// Serial ports through the Win32 communications functions: CreateFileW on
// \\.\COMn, the line settings with SetCommState, reads and writes bounded with
// SetCommTimeouts, PurgeComm for the input and ClearCommError for the line.
#include "transports/serial_transport.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "transports/transport_status.h"
#include "transports/win32_support.h"

namespace prnif {
namespace {

// The longest wait one SetCommTimeouts value can ask for (MAXDWORD has a meaning of its own).
constexpr DWORD kLongestWait = MAXDWORD - 1;

DWORD WaitOf(Milliseconds wait) {
    return static_cast<DWORD>(std::clamp<long long>(wait.count(), 0, kLongestWait));
}

// A byte channel over an open COM port. A read with the time-outs
// {MAXDWORD, MAXDWORD, N} returns at once with what has arrived, or with the
// first byte to arrive within N ms; {MAXDWORD, 0, 0} returns at once. Bytes a
// wait read are kept until ReadAvailable takes them.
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

    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override {
        *ready = false;
        if (pendingSize == 0) {
            size_t got = 0;
            if (const uint32_t status = ReadWithin(WaitOf(timeout), pending, sizeof pending, &got); status != 0) {
                return status;
            }
            pendingSize = got;
            pendingStart = 0;
        }
        *ready = pendingSize > 0;
        return PRNIF_TS_OK;
    }

    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        if (capacity == 0) {
            return PRNIF_TS_OK;
        }
        if (pendingSize > 0) {
            const size_t taken = std::min(capacity, pendingSize);
            std::memcpy(buffer, pending + pendingStart, taken);
            pendingStart += taken;
            pendingSize -= taken;
            *got = taken;
            return PRNIF_TS_OK;
        }
        return ReadWithin(0, buffer, capacity, got);
    }

    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override {
        *written = 0;
        // A write time-out of 0 would mean "for ever": at least one millisecond.
        if (const uint32_t status = SetTimeouts(readWait, std::max<DWORD>(1, WaitOf(timeout))); status != 0) {
            return status;
        }
        DWORD done = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
        if (!WriteFile(port, data, wanted, &done, nullptr)) {
            *written = done;
            return StatusFromWin32Error(GetLastError());
        }
        *written = done; // short when the line did not take everything in time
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
        pendingSize = 0;
        pendingStart = 0;
        if (!PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR)) {
            return StatusFromWin32Error(GetLastError());
        }
        return PRNIF_TS_OK;
    }

private:
    // Sets the port's time-outs when they differ from the ones in force.
    uint32_t SetTimeouts(DWORD newReadWait, DWORD newWriteWait) {
        if (timeoutsSet && newReadWait == readWait && newWriteWait == writeWait) {
            return PRNIF_TS_OK;
        }
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = newReadWait == 0 ? 0 : MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = newReadWait;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = newWriteWait;
        if (!SetCommTimeouts(port, &timeouts)) {
            timeoutsSet = false;
            return StatusFromWin32Error(GetLastError());
        }
        readWait = newReadWait;
        writeWait = newWriteWait;
        timeoutsSet = true;
        return PRNIF_TS_OK;
    }

    uint32_t ReadWithin(DWORD wait, uint8_t* buffer, size_t capacity, size_t* got) {
        *got = 0;
        if (const uint32_t status = SetTimeouts(wait, writeWait); status != 0) {
            return status;
        }
        DWORD done = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(capacity, MAXDWORD));
        if (!ReadFile(port, buffer, wanted, &done, nullptr)) {
            return StatusFromWin32Error(GetLastError());
        }
        *got = done;
        return PRNIF_TS_OK;
    }

    HANDLE port;
    DCB savedLine;
    COMMTIMEOUTS savedTimeouts;
    uint8_t pending[4096];
    size_t pendingStart = 0;
    size_t pendingSize = 0;
    bool timeoutsSet = false;
    DWORD readWait = 0;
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
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    return std::make_unique<CStreamTransport>(std::make_unique<CCommChannel>(port, before, timeoutsBefore),
                                              SerialReadTiming(address, timing), where);
}

} // namespace prnif
