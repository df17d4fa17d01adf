// Secret wiping, UTC time, file names, opening a file and replacing one on Windows.
// rand_s, the system's random source, is declared only when this is defined first.
#define _CRT_RAND_S
#include <cstdlib>

#include "common/os_support.h"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/device_names.h"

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

// False with the error in GetLastError() when a write fails.
bool WriteAll(HANDLE file, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        if (!WriteFile(file, text.data() + done, chunk, &n, nullptr)) {
            return false;
        }
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += n;
    }
    return true;
}

// Letters and digits from the system's random source (rand_s), so that no
// other user can make the temporary file's name ahead of the tool.
std::optional<std::wstring> RandomName() {
    static const wchar_t kSymbols[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring name;
    for (int i = 0; i < 12; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            return std::nullopt;
        }
        name += kSymbols[value % (sizeof kSymbols / sizeof kSymbols[0] - 1)];
    }
    return name;
}

} // namespace

namespace prnif {

void WipeMemory(void* data, size_t size) {
    SecureZeroMemory(data, size);
}

std::string FileNameProblem(const std::string& utf8) {
    const std::string device = ReservedDeviceNameIn(utf8);
    return device.empty() ? std::string() : ReservedDeviceNameMessage(utf8, device);
}

std::filesystem::path FilePath(const std::string& utf8) {
    // Opened, PRN would send the file to the printer port and CON read the console.
    if (const std::string problem = FileNameProblem(utf8); !problem.empty()) {
        throw std::runtime_error(problem);
    }
    return std::filesystem::path(Wide(utf8));
}

std::tm UtcTime(std::time_t when) {
    std::tm parts{};
    gmtime_s(&parts, &when);
    return parts;
}

std::FILE* OpenFileToRead(const std::string& utf8) {
    if (const std::string problem = FileNameProblem(utf8); !problem.empty()) {
        throw std::runtime_error(problem);
    }
    return _wfopen(Wide(utf8).c_str(), L"rb");
}

void ReplaceFileAtomically(const std::string& path, const std::string& text, bool ownerOnly) {
    if (const std::string problem = FileNameProblem(path); !problem.empty()) {
        throw std::runtime_error(problem);
    }
    std::wstring target = Wide(path);
    // What is there now: a device or a pipe (NUL, CONOUT$, COM1, \\.\pipe\...)
    // is written to as it is; a link to a file replaces the file it leads to.
    const HANDLE existing = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION info{};
        std::wstring final(32768, L'\0');
        const bool disk = type == FILE_TYPE_DISK;
        const bool known = !disk || GetFileInformationByHandle(existing, &info);
        const DWORD length = disk && known
                                 ? GetFinalPathNameByHandleW(existing, final.data(), static_cast<DWORD>(final.size()),
                                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                                 : 0;
        const DWORD error = GetLastError();
        CloseHandle(existing);
        if (!known) {
            throw std::runtime_error("cannot write " + path + ": " + ErrorText(error));
        }
        if (disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw std::runtime_error("cannot write " + path + ": it is a directory");
        }
        if (!disk) {
            const HANDLE device = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (device == INVALID_HANDLE_VALUE) {
                throw std::runtime_error("cannot write " + path + ": " + ErrorText(GetLastError()));
            }
            const bool written = WriteAll(device, text);
            const DWORD writeError = GetLastError();
            CloseHandle(device);
            if (!written) {
                throw std::runtime_error("cannot write " + path + ": " + ErrorText(writeError));
            }
            return;
        }
        if (length == 0 || length >= final.size()) {
            throw std::runtime_error("cannot write " + path + ": " + ErrorText(error));
        }
        final.resize(length);
        target = final;
    }
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    const std::wstring base = target.substr(slash == std::wstring::npos ? 0 : slash + 1).substr(0, 64);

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
    // Made exclusively under a name nobody can guess: a file or link another
    // user put there first is never used.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        const std::optional<std::wstring> random = RandomName();
        if (!random) {
            throw std::runtime_error("cannot write " + path + ": no random name for a temporary file");
        }
        temporary = folder + L"." + base + L"." + *random + L".tmp";
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("cannot create a file beside " + path + ": " + ErrorText(error));
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create a file beside " + path + ": " + ErrorText(ERROR_FILE_EXISTS));
    }
    bool written = WriteAll(file, text) && FlushFileBuffers(file);
    DWORD error = written ? 0 : GetLastError();
    if (!CloseHandle(file) && written) {
        written = false;
        error = GetLastError();
    }
    if (!written ||
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string reason = ErrorText(written ? GetLastError() : error);
        DeleteFileW(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

CFileLock::CFileLock(const std::string& utf8Path) : path(utf8Path) {
    if (const std::string problem = FileNameProblem(path); !problem.empty()) {
        throw std::runtime_error(problem);
    }
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot make the lock file " + path + ": " + ErrorText(GetLastError()));
    }
    handle = reinterpret_cast<intptr_t>(file);
}

CFileLock::~CFileLock() {
    // Closing the handle ends the lock.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool CFileLock::TryLock() {
    if (!locked) {
        OVERLAPPED whole{};
        if (LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole)) {
            locked = true;
        } else if (const DWORD error = GetLastError(); error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            throw std::runtime_error("cannot lock " + path + ": " + ErrorText(error));
        }
    }
    return locked;
}

long RaiseOpenFileLimit() {
    return 0;
}

bool IsStandardOutput(const std::string& utf8) {
    // A console has no file identity; CON and the like are refused as file names anyway.
    BY_HANDLE_FILE_INFORMATION out{};
    if (!GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out)) {
        return false;
    }
    const HANDLE file = CreateFileW(Wide(utf8).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION named{};
    const bool same = GetFileInformationByHandle(file, &named) &&
                      named.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
                      named.nFileIndexHigh == out.nFileIndexHigh && named.nFileIndexLow == out.nFileIndexLow;
    CloseHandle(file);
    return same;
}

} // namespace prnif
