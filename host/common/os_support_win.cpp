// Secret wiping, UTC time and replacing a file on Windows.
#include "common/os_support.h"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <optional>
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

// A security descriptor that lets the user running the tool alone read, write
// and replace the file (no inherited rules): the Windows form of mode 0600.
class COwnerOnly {
public:
    COwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* sid = nullptr;
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            const std::wstring rules = std::wstring(L"D:P(A;;FRFWSD;;;") + sid + L")";
            LocalFree(sid);
            ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
        }
        CloseHandle(token);
    }
    ~COwnerOnly() { LocalFree(descriptor); }
    COwnerOnly(const COwnerOnly&) = delete;
    COwnerOnly& operator=(const COwnerOnly&) = delete;

    // Null when the descriptor could not be made (the caller refuses to write).
    SECURITY_ATTRIBUTES* Attributes() {
        if (descriptor == nullptr) {
            return nullptr;
        }
        attributes = SECURITY_ATTRIBUTES{sizeof attributes, descriptor, FALSE};
        return &attributes;
    }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
};

} // namespace

namespace prnif {

void WipeMemory(void* data, size_t size) {
    SecureZeroMemory(data, size);
}

std::filesystem::path FilePath(const std::string& utf8) {
    return std::filesystem::path(Wide(utf8));
}

std::tm UtcTime(std::time_t when) {
    std::tm parts{};
    gmtime_s(&parts, &when);
    return parts;
}

void ReplaceFileAtomically(const std::string& path, const std::string& text, bool ownerOnly) {
    const std::wstring target = Wide(path);
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    // The new file gets its rules when it is made, and keeps them when it is
    // moved in place of the old one.
    std::optional<COwnerOnly> ownerRules;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (ownerOnly) {
        security = ownerRules.emplace().Attributes();
        if (security == nullptr) {
            throw std::runtime_error("cannot write " + path + " for its owner only: " + ErrorText(GetLastError()));
        }
    }
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
