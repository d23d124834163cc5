// The Windows side of platform/append_file.h: a handle with append access
// alone, so every write goes to the file's end whoever else writes to it.
#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/wide.h"

namespace vesk {

Result<UniqueFd> openForAppend(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(windowsError("open", path, GetLastError()));
    return UniqueFd(reinterpret_cast<UniqueFd::Native>(h));
}

Status appendAll(const UniqueFd& file, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        if (!WriteFile(reinterpret_cast<HANDLE>(file.get()), data.data(), want, &wrote, nullptr))
            return windowsError("write", path, GetLastError());
        data.remove_prefix(wrote);
    }
    return std::nullopt;
}

}  // namespace vesk
