// The tool's process and console on Windows: UTF-8 output and arguments,
// console control events, and MoveFileExW for replacing a file.
#include "cli/console.h"

#include <windows.h>

#include <shellapi.h>

#include <csignal>
#include <stdexcept>

#include "transports/win32_support.h"

namespace prnif::cli {
namespace {

void (*stopHandler)(int) = nullptr;

// Runs on a thread of its own when the user presses Ctrl-C or Ctrl-Break or
// closes the console window.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (stopHandler == nullptr) {
        return FALSE;
    }
    switch (event) {
    case CTRL_C_EVENT:
        stopHandler(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        stopHandler(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stopHandler(SIGTERM);
        // Windows ends the process once this returns: give the tool a moment to
        // take the printer out of user setting mode.
        Sleep(3000);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void PrepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int index = 0; index < count; ++index) {
        arguments.push_back(Utf8FromWide(wide[index]));
    }
    LocalFree(wide);
    return arguments;
}

bool StderrIsConsole() {
    // A console answers GetConsoleMode; a pipe, a file or NUL does not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void CatchStopRequests(void (*handler)(int)) {
    stopHandler = handler;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ReplaceFileAtomically(const std::string& path, const std::string& text, bool /*ownerOnly*/) {
    const std::wstring target = WideFromUtf8(path);
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create a file beside " + path + ": " + Win32ErrorText(GetLastError()));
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
        const std::string reason = Win32ErrorText(written ? GetLastError() : error);
        DeleteFileW(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

} // namespace prnif::cli
