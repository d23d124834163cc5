// The Windows side of platform/process.h: UTF-16 command lines and paths,
// CreateProcessW for the game.
#include <windows.h>
#include <shellapi.h>

#include <cwctype>

#include "common/fs.h"
#include "common/log.h"
#include "platform/process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

std::string absolutePath(const std::string& path) {
    const std::wstring wide = widen(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD len = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(len);
    return narrow(full);
}

// Set by the console's Ctrl+C, Ctrl+Break and close events.
HANDLE endRequested() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onConsoleEvent(DWORD) {
    SetEvent(endRequested());
    return TRUE;
}

// CreateProcessW runs a .bat or .cmd through cmd.exe, which does not read
// the quoting of windowsCommandLine: a quote in the account name would end
// the argument and "&" start a command of the sender's choosing. The name
// counts as Windows reads it: any letter case, trailing dots and spaces dropped.
bool batchFile(std::wstring path) {
    while (!path.empty() && (path.back() == L'.' || path.back() == L' ')) path.pop_back();
    if (path.size() < 4) return false;
    std::wstring ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = static_cast<wchar_t>(towlower(c));
    return ext == L".bat" || ext == L".cmd";
}

}  // namespace

void holdEndRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void waitForEndRequest() { WaitForSingleObject(endRequested(), INFINITE); }

void requestEnd() { SetEvent(endRequested()); }

// The C runtime's argv is in the ANSI code page; the wide command line is not.
std::vector<std::string> commandLineArguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) args.push_back(narrow(wide[i]));
    if (wide) LocalFree(wide);
    return args;
}

std::string executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

Status startDetached(const std::string& exe, const std::vector<std::string>& args) {
    if (exe.empty()) return Error("start: no game executable is set (\"game\" in launcher.json)");
    // Resolved before the child gets its own folder, so a relative path keeps
    // meaning what it meant to the launcher.
    const std::wstring path = widen(absolutePath(exe));
    if (batchFile(path)) {
        Error refused("start " + exe +
                      ": refused: the game is a batch file (.bat, .cmd), which would run the account data on its "
                      "command line as commands; set the game to its program (.exe)");
        logLine(refused.text());
        return refused;
    }
    const std::wstring dir = widen(folderOf(narrow(path)));
    std::vector<std::wstring> wideArgs;
    for (const auto& a : args) wideArgs.push_back(widen(a));
    std::wstring line = windowsCommandLine(path, wideArgs);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No inherited handles (the listener, the connections), no console window.
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE, nullptr, dir.c_str(),
                        &si, &pi))
        return windowsError("start", exe, GetLastError());
    // The launcher never waits for the game.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::nullopt;
}

}  // namespace vesk
