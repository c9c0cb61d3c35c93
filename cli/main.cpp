// botsift-cli: the console program (see botsift/cli.h).

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/app/cli.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// Set once the user asks the program to end (Ctrl+C); read by the follow's loop.
std::atomic<bool> g_interrupted{false};

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD event) {
    g_interrupted = true;
    // A console closed or a session ending ends the process once this returns: the follow
    // gets a moment to write what it has.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(2000);
    return TRUE;
}
#else
void OnInterrupt(int) { g_interrupted = true; }
#endif

// The first Ctrl+C asks to end; a second one, the default way, ends the program at once.
void CatchInterrupts() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

#if defined(_WIN32)
std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string text(std::size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    return text;
}

// A console gets UTF-16, which it shows whatever its code page; a file or a pipe gets UTF-8.
void Write(DWORD which, FILE* stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode succeeds for a console handle only, so a redirected stream falls through to
    // the bytes below.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
        std::wstring wide(std::size_t(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
#endif

class StandardStreams : public botsift::ConsoleOutput {
public:
    void Out(std::string_view text) override {
#if defined(_WIN32)
        Write(STD_OUTPUT_HANDLE, stdout, text);
#else
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
#endif
    }
    void Err(std::string_view text) override {
#if defined(_WIN32)
        Write(STD_ERROR_HANDLE, stderr, text);
#else
        std::fwrite(text.data(), 1, text.size(), stderr);
#endif
    }
    bool ErrIsTerminal() const override {
#if defined(_WIN32)
        return _isatty(_fileno(stderr)) != 0;
#else
        return isatty(STDERR_FILENO) != 0;
#endif
    }
    bool Interrupted() const override { return g_interrupted; }
    std::size_t OutColumns() const override {
#if defined(_WIN32)
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
        return std::size_t(std::max(0, info.srWindow.Right - info.srWindow.Left + 1));
#else
        winsize size = {};
        if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
        return size.ws_col;
#endif
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    // The arguments as typed, whatever the system's code page.
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(Utf8(wide[i]));
    LocalFree(wide);
#else
    args.assign(argv + 1, argv + argc);
#endif
    // Only a follow waits for Ctrl+C; any other run ends at it, as a program does.
    if (std::find(args.begin(), args.end(), "--follow") != args.end()) CatchInterrupts();
    StandardStreams console;
    return botsift::RunCli(args, console);
}
