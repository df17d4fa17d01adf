// Device paths on Windows (dev:PATH, and usbprn: for printers of the USB
// printer class): the device opened with CreateFileW for overlapped I/O, so
// that every read and write is bounded in time; the printers are found
// through SetupAPI by the USB printer interface class.
#include "transports/device_transport.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "transports/transport_status.h"
#include "transports/win32_support.h"

namespace prnif {
namespace {

using Clock = std::chrono::steady_clock;

// The device interface class of USB printers, {28D78FAD-5A12-11D1-AE5B-0000F803A8C2}.
const GUID kUsbPrinterInterface = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

// Turns a wait into what WaitForSingleObject takes. A negative wait becomes 0, and the upper bound
// stays one below MAXDWORD because that value is INFINITE and would never time out.
DWORD WaitOf(Milliseconds wait) {
    return static_cast<DWORD>(std::clamp<long long>(wait.count(), 0, MAXDWORD - 1));
}

// A byte channel over a device opened for overlapped I/O. One read is kept
// outstanding; its bytes wait in `pending` until ReadAvailable takes them. A
// write that the device does not finish in time is cancelled.
class CFileChannel : public CByteChannel {
public:
    // Takes over all three handles; the destructor closes them.
    CFileChannel(HANDLE openDevice, HANDLE readDone, HANDLE writeDone)
        : device(openDevice), readEvent(readDone), writeEvent(writeDone) {}
    // The outstanding read must have ended before the members go, since until then the system may
    // still write into `pending` and `readRequest`.
    ~CFileChannel() override {
        CancelRead();
        CloseHandle(device);
        CloseHandle(readEvent);
        CloseHandle(writeEvent);
    }
    CFileChannel(const CFileChannel&) = delete;
    CFileChannel& operator=(const CFileChannel&) = delete;

    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override {
        *ready = false;
        // Fixed once, so that several empty reads in a row share one timeout instead of each
        // starting it again.
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Bytes left from an earlier read are answered first. This also means StartRead runs
            // only with `pending` empty, which it needs because a read fills the buffer from its
            // beginning.
            if (pendingSize > 0) {
                *ready = true;
                return PRNIF_TS_OK;
            }
            if (const uint32_t status = StartRead(); status != 0) {
                return status;
            }
            if (readOutstanding) {
                const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
                // With a timeout of 0 the time left is 0 or less, so this only looks at the event.
                if (WaitForSingleObject(readEvent, WaitOf(std::max(Milliseconds{0}, left))) != WAIT_OBJECT_0) {
                    return PRNIF_TS_OK; // nothing yet; the read stays outstanding
                }
                if (const uint32_t status = FinishRead(); status != 0) {
                    return status;
                }
            }
            // Reached with no bytes when the read completed empty or was aborted; the loop then
            // starts a new read unless the deadline has passed.
            if (pendingSize > 0 || Clock::now() >= deadline) {
                *ready = pendingSize > 0;
                return PRNIF_TS_OK;
            }
            // A printer-class device completes a read with no bytes when it has
            // nothing to say: ask again shortly.
            std::this_thread::sleep_for(Milliseconds{1});
        }
    }

    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        if (pendingSize == 0) {
            bool ready = false;
            if (const uint32_t status = WaitReadable(Milliseconds{0}, &ready); status != 0 || !ready) {
                return status;
            }
        }
        // What does not fit stays for the next call: with 10 bytes pending and a capacity of 4,
        // this call takes 4 and leaves pendingStart at 4 and pendingSize at 6.
        const size_t taken = std::min(capacity, pendingSize);
        std::memcpy(buffer, pending + pendingStart, taken);
        pendingStart += taken;
        pendingSize -= taken;
        *got = taken;
        return PRNIF_TS_OK;
    }

    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override {
        *written = 0;
        // The request lives on the stack, so once the write has started this method must not
        // return before the system is done with it.
        OVERLAPPED request{};
        request.hEvent = writeEvent;
        ResetEvent(writeEvent);
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
        // ERROR_IO_PENDING means the write is under way. A write that completes at once takes the
        // same path, as its event is then already set.
        if (!WriteFile(device, data, wanted, nullptr, &request) && GetLastError() != ERROR_IO_PENDING) {
            return StatusFromWin32Error(GetLastError());
        }
        if (WaitForSingleObject(writeEvent, WaitOf(timeout)) != WAIT_OBJECT_0) {
            // This only asks for the cancellation; the write may still complete first, so the
            // result below decides what was sent.
            CancelIoEx(device, &request);
        }
        DWORD done = 0;
        // TRUE waits until the request has really ended. An aborted write counts as a timeout, not
        // a failure: if the device took 1000 of 4096 bytes, the answer is PRNIF_TS_OK with
        // *written at 1000.
        if (!GetOverlappedResult(device, &request, &done, TRUE) && GetLastError() != ERROR_OPERATION_ABORTED) {
            *written = done;
            return StatusFromWin32Error(GetLastError());
        }
        *written = done; // short when the device did not take everything in time
        return PRNIF_TS_OK;
    }

    uint32_t LineStatus() override { return PRNIF_TS_OK; }

    uint32_t DropInput() override {
        // Cancelled before the buffer is emptied, or the old read could still deliver bytes
        // afterwards. A read that had completed but was not collected loses its bytes here too.
        CancelRead();
        pendingSize = 0;
        pendingStart = 0;
        return PRNIF_TS_OK;
    }

private:
    uint32_t StartRead() {
        if (readOutstanding) {
            return PRNIF_TS_OK;
        }
        // Cleared for each read, as it still holds the last one's result; the check above ensures
        // that no running read is using it.
        readRequest = OVERLAPPED{};
        readRequest.hEvent = readEvent;
        ResetEvent(readEvent);
        // A read that completes at once is also marked outstanding, so that FinishRead is the one
        // place that collects results.
        if (ReadFile(device, pending, sizeof pending, nullptr, &readRequest) || GetLastError() == ERROR_IO_PENDING) {
            readOutstanding = true;
            return PRNIF_TS_OK;
        }
        return StatusFromWin32Error(GetLastError());
    }

    // Called once readEvent is set, so the result is there and FALSE need not wait. An aborted
    // read leaves pendingSize at the 0 it had when the read began.
    uint32_t FinishRead() {
        DWORD done = 0;
        readOutstanding = false;
        if (!GetOverlappedResult(device, &readRequest, &done, FALSE)) {
            const DWORD error = GetLastError();
            return error == ERROR_OPERATION_ABORTED ? PRNIF_TS_OK : StatusFromWin32Error(error);
        }
        pendingStart = 0;
        pendingSize = done;
        return PRNIF_TS_OK;
    }

    void CancelRead() {
        if (readOutstanding) {
            CancelIoEx(device, &readRequest);
            DWORD done = 0;
            // Waits for the read to end, cancelled or completed; only then may `pending` and
            // `readRequest` be reused or freed.
            GetOverlappedResult(device, &readRequest, &done, TRUE);
            readOutstanding = false;
        }
    }

    HANDLE device;
    HANDLE readEvent;
    HANDLE writeEvent;
    OVERLAPPED readRequest{};
    bool readOutstanding = false;
    // The unread bytes are the pendingSize bytes from pendingStart on. While readOutstanding is
    // true the buffer belongs to the system.
    uint8_t pending[4096];
    size_t pendingStart = 0;
    size_t pendingSize = 0;
};

std::unique_ptr<CStreamTransport> OpenDevicePath(const std::string& path, const std::string& where, ReadTiming timing) {
    const HANDLE device =
        CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(where + ": cannot open: " + Win32ErrorText(GetLastError()));
    }
    // Manual-reset events, initially unset: the wait in WriteWithin leaves its event set for
    // GetOverlappedResult, which may wait on the same one.
    const HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (readEvent == nullptr || writeEvent == nullptr) {
        // Fetched before the handles are closed, because CloseHandle may change the last error.
        const std::string reason = Win32ErrorText(GetLastError());
        for (HANDLE handle : {device, readEvent, writeEvent}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
        throw std::runtime_error(where + ": " + reason);
    }
    return std::make_unique<CStreamTransport>(std::make_unique<CFileChannel>(device, readEvent, writeEvent), timing,
                                              where);
}

} // namespace

std::unique_ptr<CStreamTransport> OpenDevice(const DeviceAddress& address, ReadTiming timing) {
    return OpenDevicePath(address.path, FormatTransportAddress(address), timing);
}

std::vector<std::string> ListUsbPrinterPaths() {
    const HDEVINFO devices =
        SetupDiGetClassDevsW(&kUsbPrinterInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot list the USB printers: " + Win32ErrorText(GetLastError()));
    }
    std::vector<std::string> paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(devices, nullptr, &kUsbPrinterInterface, index, &interfaceData)) {
            break; // ERROR_NO_MORE_ITEMS after the last one
        }
        DWORD needed = 0;
        // Called without a buffer just to learn the size; it is expected to fail, so its result is
        // not looked at.
        SetupDiGetDeviceInterfaceDetailW(devices, &interfaceData, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // DWORD elements keep the detail record aligned.
        std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // The size of the fixed structure, not of the whole buffer: SetupAPI checks it to tell
        // which layout the caller uses.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // A printer whose path cannot be read is left out, so the positions in the list count only
        // the paths returned.
        if (SetupDiGetDeviceInterfaceDetailW(devices, &interfaceData, detail, needed, nullptr, nullptr)) {
            paths.push_back(Utf8FromWide(detail->DevicePath));
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return paths;
}

std::unique_ptr<CStreamTransport> OpenUsbPrinter(const UsbPrinterAddress& address, ReadTiming timing) {
    // The list is read anew at each open, so a printer chosen by its position can be another one
    // after devices were plugged in or removed.
    const std::string path = ChooseUsbPrinter(address, ListUsbPrinterPaths());
    return OpenDevicePath(path, FormatTransportAddress(address), timing);
}

} // namespace prnif
