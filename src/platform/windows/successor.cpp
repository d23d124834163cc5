// The Windows side of platform/successor.h.
#include "platform/successor.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace vesk {

// A running .exe may be renamed but not replaced: between the two renames
// `exe` is missing for a moment, which no call of the system avoids.
Status swapExecutable(const std::string& exe, const std::string& fresh, const std::string& aside) {
    // Tried again after a failure that could not even put `exe` back.
    const bool movedAside = !statPath(exe) && statPath(aside);
    if (!movedAside)
        if (auto err = renameFile(exe, aside)) return err;
    if (auto err = renameFile(fresh, exe)) {
        (void)renameFile(aside, exe);
        return err;
    }
    return std::nullopt;
}

Successor::Successor(Successor&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Successor& Successor::operator=(Successor&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

Successor::~Successor() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

namespace {

// This process's standard streams, made inheritable: the only handles the
// successor gets (not the listener's, not the game-folder lock's).
std::vector<HANDLE> inheritableStreams(STARTUPINFOW& si) {
    si.dwFlags |= STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<HANDLE> streams;
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (h && h != INVALID_HANDLE_VALUE && std::find(streams.begin(), streams.end(), h) == streams.end() &&
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            streams.push_back(h);
    return streams;
}

}  // namespace

Result<Successor> Successor::start(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& variable, const std::string& value) {
    const std::wstring path = widen(exe);
    std::vector<std::wstring> wideArgs;
    for (const auto& a : args) wideArgs.push_back(widen(a));
    std::wstring line = windowsCommandLine(path, wideArgs);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    std::vector<HANDLE> streams = inheritableStreams(si.StartupInfo);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size))
        return fail(windowsError("start", exe, GetLastError()));
    if (!streams.empty() &&
        !UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams.data(),
                                   streams.size() * sizeof(HANDLE), nullptr, nullptr)) {
        const DWORD err = GetLastError();
        DeleteProcThreadAttributeList(si.lpAttributeList);
        return fail(windowsError("start", exe, err));
    }
    // Inherited by the child; this process ends or restarts right after.
    if (!variable.empty()) SetEnvironmentVariableW(widen(variable).c_str(), widen(value).c_str());
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, !streams.empty(),
                                   EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
    const DWORD err = GetLastError();
    if (!variable.empty()) SetEnvironmentVariableW(widen(variable).c_str(), nullptr);
    DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!ok) return fail(windowsError("start", exe, err));
    CloseHandle(pi.hThread);
    Successor s;
    s.handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    return s;
}

bool Successor::ended(std::chrono::milliseconds limit) {
    if (handle_ == -1) return true;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void Successor::kill() {
    if (handle_ == -1) return;
    TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1);
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 5000);
}

}  // namespace vesk

namespace vesk {

// The per-user install is the player's own folder; a folder the player may
// not write shows when the download's first file cannot be created.
bool folderWritable(const std::string&) { return true; }

}  // namespace vesk
