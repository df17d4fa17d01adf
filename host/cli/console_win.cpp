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

int StderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return columns;
        }
    }
    return 80;
}

void CatchStopRequests(void (*handler)(int)) {
    stopHandler = handler;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

const PlatformHelp& HelpInPlatformTerms() {
    static const PlatformHelp help{
        "prnif.exe", "serial:COM3",
        "Windows lists no COM port under HARDWARE\\DEVICEMAP\\SERIALCOMM; name one: prnif.exe find serial:COM3",
        "\n\nOn Windows (a Command Prompt or PowerShell in the folder of prnif.exe):\n"
        "  prnif.exe --port COM3 show                        # a serial port at 9600 8N1; COM10 and up work too\n"
        "  prnif.exe --port \"serial:COM3?baud=115200\" show   # other line settings, quoted for the shell\n"
        "  prnif.exe --port usbprn: show                     # the first USB printer-class printer (usbprn:2 the "
        "second)\n"
        "  prnif.exe --port COM3 export C:\\data\\good.json    # folders and names in any script\n"
        "  prnif.exe find serial:COM3                        # the baud rate of the printer on COM3\n"
        "PRN, CON, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with an extension, such as prn.json) are devices on "
        "Windows, not files: the tool refuses them as file names."};
    return help;
}

} // namespace prnif::cli
