// Secret wiping, UTC time and replacing a file on Windows.
#include "common/os_support.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace {

// host/common stands alone: its own UTF-8 to UTF-16 conversion and error text.
std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string ErrorText(DWORD error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                   nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? "error" : message) + " (error " + std::to_string(error) + ")";
}

} // namespace

namespace prnif {

void WipeMemory(void* data, size_t size) {
    SecureZeroMemory(data, size);
}

std::tm UtcTime(std::time_t when) {
    std::tm parts{};
    gmtime_s(&parts, &when);
    return parts;
}

void ReplaceFileAtomically(const std::string& path, const std::string& text, bool /*ownerOnly*/) {
    const std::wstring target = Wide(path);
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create a file beside " + path + ": " + ErrorText(GetLastError()));
    }
    size_t done = 0;
    bool written = true;
    while (written && done < text.size()) {
        DWORD n = 0;
        written = WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) && n > 0;
        done += n;
    }
    written = written && FlushFileBuffers(file);
    const DWORD error = written ? 0 : GetLastError();
    CloseHandle(file);
    if (!written ||
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string reason = ErrorText(written ? GetLastError() : error);
        DeleteFileW(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

} // namespace prnif
