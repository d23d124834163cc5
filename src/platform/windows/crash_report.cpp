// An unhandled exception's report: a minidump by the system's
// MiniDumpWriteDump (dbghelp, loaded when armed, as a crashing process should
// load nothing), and a line in the log naming it.
#include "platform/crash_report.h"

#include <windows.h>
// windows.h first: dbghelp.h uses its types.
#include <dbghelp.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "common/fs.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

constexpr int kKeptDumps = 3;

using WriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                  PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
WriteDumpFn writeDump = nullptr;
// Prepared when armed; the filter only reads them.
std::wstring dumpFolder, logPath, markerPath;

bool isDump(const std::string& name) { return name.starts_with("crash-") && name.ends_with(".dmp"); }

// Older dumps go before a new one can come, so a crash never leaves more than kKeptDumps.
void removeOldDumps(const std::string& folder) {
    std::vector<std::string> dumps;
    for (const auto& e : readFolderSorted(folder).entries)
        if (!e.isDir && isDump(e.name)) dumps.push_back(e.name);  // by date, as named
    for (size_t i = 0; i + (kKeptDumps - 1) < dumps.size(); ++i) removeFile(joinPath(folder, dumps[i]));
}

void appendTo(const std::wstring& path, const char* text, DWORD creation) {
    HANDLE h = CreateFileW(path.c_str(), creation == CREATE_ALWAYS ? GENERIC_WRITE : FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, creation,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &wrote, nullptr);
    CloseHandle(h);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* e) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    wchar_t dump[MAX_PATH * 2];
    std::swprintf(dump, std::size(dump), L"%ls\\crash-%04u%02u%02u-%02u%02u%02u-%lu.dmp", dumpFolder.c_str(), t.wYear,
                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, GetCurrentProcessId());
    bool dumped = false;
    HANDLE file = CreateFileW(dump, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), e, FALSE};
        dumped = writeDump &&
                 writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
        CloseHandle(file);
        if (!dumped) DeleteFileW(dump);
    }
    char dumpUtf8[MAX_PATH * 6] = "";
    if (dumped) WideCharToMultiByte(CP_UTF8, 0, dump, -1, dumpUtf8, sizeof dumpUtf8, nullptr, nullptr);
    char line[sizeof dumpUtf8 + 200];
    std::snprintf(
        line, sizeof line, "%04u/%02u/%02u %02u:%02u:%02u the launcher crashed: exception 0x%08lX at %p; %s%s\n",
        t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, e->ExceptionRecord->ExceptionCode,
        e->ExceptionRecord->ExceptionAddress, dumped ? "its report: " : "no report could be written", dumpUtf8);
    appendTo(logPath, line, OPEN_ALWAYS);
    char logUtf8[MAX_PATH * 6] = "";
    WideCharToMultiByte(CP_UTF8, 0, logPath.c_str(), -1, logUtf8, sizeof logUtf8, nullptr, nullptr);
    appendTo(markerPath, dumped ? dumpUtf8 : logUtf8, CREATE_ALWAYS);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void armCrashReports(const std::string& folder, const std::string& logFile) {
    // From the system folder only: a dbghelp.dll planted beside the program is never loaded.
    HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dbghelp)
        writeDump =
            reinterpret_cast<WriteDumpFn>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    dumpFolder = widen(folder);
    logPath = widen(logFile);
    markerPath = widen(joinPath(folder, kLastCrashFile));
    removeOldDumps(folder);
    SetUnhandledExceptionFilter(onUnhandledException);
}

}  // namespace vesk
