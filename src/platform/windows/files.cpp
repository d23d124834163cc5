// The Windows side of common/fs.h: UTF-16 paths, handles shared so that other
// programs can read and delete while we write, MoveFileExW for replacement.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/fs.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

HANDLE handleOf(const UniqueFd& file) { return reinterpret_cast<HANDLE>(file.get()); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILETIME counts 100 ns steps from 1601; ours counts nanoseconds from 1970.
std::int64_t unixNanoseconds(FILETIME t) {
    const std::int64_t ticks = (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (ticks - 116'444'736'000'000'000LL) * 100;
}

Result<UniqueFd> openHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    HANDLE h = CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(windowsError("open", path, GetLastError()));
    return UniqueFd(reinterpret_cast<UniqueFd::Native>(h));
}

// Virus scanners and indexers open fresh files for a moment; a rename that
// meets them is tried again for about two seconds before it is reported.
bool worthRetrying(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

}  // namespace

void UniqueFd::reset() {
    if (fd_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = kNone;
}

Result<UniqueFd> openForRead(const std::string& path) {
    auto file = openHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    // A link may lead to a device or a pipe, whose reads need not end.
    if (file && GetFileType(handleOf(*file)) != FILE_TYPE_DISK)
        return fail(fileError("open", path, "not a regular file"));
    return file;
}

Result<UniqueFd> openForWrite(const std::string& path, WriteMode mode) {
    // A link or junction (no privilege needed) or a second name of another
    // file planted where our file goes would carry our writes to its target:
    // the name itself is opened, and replaced when it is one of those. Emptied
    // only once it is known to be ours.
    for (int attempt = 0;; ++attempt) {
        auto file = openHandle(path, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (!file) return file;
        BY_HANDLE_FILE_INFORMATION by{};
        if (!GetFileInformationByHandle(handleOf(*file), &by)) return fail(windowsError("open", path, GetLastError()));
        if ((by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && by.nNumberOfLinks <= 1) {
            if (mode == WriteMode::Truncate)
                if (auto err = resizeFile(*file, 0, path)) return fail(*err);
            return file;
        }
        if (attempt == 1) return fail(windowsError("open", path, ERROR_CANT_ACCESS_FILE));
        // Deleted through this handle: the name goes, whatever it pointed to stays.
        FILE_DISPOSITION_INFO gone{TRUE};
        if (!SetFileInformationByHandle(handleOf(*file), FileDispositionInfo, &gone, sizeof gone))
            return fail(windowsError("remove", path, GetLastError()));
    }
}

Result<std::optional<UniqueFd>> lockFile(const std::string& path) {
    // Not shared with anyone, and not inherited by the game: while this
    // handle lives, every other open of the file fails.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::optional<UniqueFd>(UniqueFd(reinterpret_cast<UniqueFd::Native>(h)));
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) return std::optional<UniqueFd>();
    return fail(windowsError("open", path, err));
}

Result<size_t> readSome(const UniqueFd& file, char* buf, size_t n, const std::string& path) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(handleOf(file), buf, want, &got, nullptr)) return fail(windowsError("read", path, GetLastError()));
    return static_cast<size_t>(got);
}

Result<size_t> readAt(const UniqueFd& file, char* buf, size_t n, std::int64_t offset, const std::string& path) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(handleOf(file), buf, want, &got, &at)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF) return size_t{0};
        return fail(windowsError("read", path, err));
    }
    return static_cast<size_t>(got);
}

Result<std::int64_t> fileSize(const UniqueFd& file, const std::string& path) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(file), &size)) return fail(windowsError("stat", path, GetLastError()));
    return static_cast<std::int64_t>(size.QuadPart);
}

Status writeAt(const UniqueFd& file, std::string_view data, std::int64_t offset, const std::string& path) {
    while (!data.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        if (!WriteFile(handleOf(file), data.data(), want, &wrote, &at))
            return windowsError("write", path, GetLastError());
        data.remove_prefix(wrote);
        offset += wrote;
    }
    return std::nullopt;
}

Status resizeFile(const UniqueFd& file, std::int64_t size, const std::string& path) {
    LARGE_INTEGER now{};
    if (GetFileSizeEx(handleOf(file), &now) && now.QuadPart == size) return std::nullopt;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end))
        return windowsError("truncate", path, GetLastError());
    return std::nullopt;
}

void adviseSequential(const UniqueFd&) {}  // the cache manager reads ahead on its own

Status flushData(const UniqueFd& file, const std::string& path) {
    if (!FlushFileBuffers(handleOf(file))) return windowsError("sync", path, GetLastError());
    return std::nullopt;
}

// Files here are never sparse: every byte up to the end is written (NTFS
// fills a gap with zeros when a write lands beyond it).
std::int64_t writtenUpTo(const UniqueFd& file, std::int64_t offset) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(file), &size)) return offset;
    return std::max<std::int64_t>(size.QuadPart, offset);
}

Result<FileInfo> statPath(const std::string& path, bool followLinks) {
    const std::string op = followLinks ? "stat" : "lstat";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
        return fail(windowsError(op, path, GetLastError()));
    FileInfo info;
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (link && followLinks) {
        // What the link points to: opened through it, folders included.
        auto target = openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        if (!target) return fail(windowsError(op, path, GetLastError()));
        BY_HANDLE_FILE_INFORMATION by{};
        if (!GetFileInformationByHandle(handleOf(*target), &by)) return fail(windowsError(op, path, GetLastError()));
        data.dwFileAttributes = by.dwFileAttributes;
        data.ftLastWriteTime = by.ftLastWriteTime;
        data.nFileSizeHigh = by.nFileSizeHigh;
        data.nFileSizeLow = by.nFileSizeLow;
    }
    info.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.mtimeNs = unixNanoseconds(data.ftLastWriteTime);
    info.isSymlink = link && !followLinks;
    info.isDir = !info.isSymlink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.isRegular = !info.isSymlink && !info.isDir;
    if (info.isDir) info.size = 0;
    return info;
}

Result<FileInfo> FolderLookup::stat(std::string_view relative) { return statPath(pathOf(relative)); }

Result<std::int64_t> freeSpace(const std::string& path) {
    ULARGE_INTEGER available{};  // what this user may still use, quotas included
    if (!GetDiskFreeSpaceExW(widen(path).c_str(), &available, nullptr, nullptr))
        return fail(windowsError("free space", path, GetLastError()));
    return static_cast<std::int64_t>(available.QuadPart);
}

std::int64_t allocatedBytes(const std::string& path) {
    DWORD high = 0;
    const DWORD low = GetCompressedFileSizeW(widen(path).c_str(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
    return (static_cast<std::int64_t>(high) << 32) | low;
}

Status makeFolders(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const std::string clean = joinPath(path, "");
    for (size_t pos = 1; pos <= clean.size(); ++pos) {
        if (pos != clean.size() && clean[pos] != '\\') continue;
        const std::string prefix = clean.substr(0, pos);
        const bool share = prefix.starts_with("\\\\") && std::count(prefix.begin(), prefix.end(), '\\') < 4;
        if (prefix.ends_with(':') || prefix.ends_with('\\') || share)
            continue;  // a drive or share: there already, or never ours to make
        if (!CreateDirectoryW(widen(prefix).c_str(), nullptr)) {
            const DWORD err = GetLastError();
            if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return windowsError("mkdir", prefix, err);
        }
    }
    auto info = statPath(clean);
    if (!info) return info.error();
    if (!info->isDir) return windowsError("mkdir", clean, ERROR_DIRECTORY);
    return std::nullopt;
}

Status replaceFile(const std::string& path, std::string_view data, Flush flush) {
    // A new name nobody can guess, created only if nothing is there: a name
    // planted beforehand can neither receive our bytes nor be moved over `path`.
    std::string tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 8; ++attempt) {
        tmp = temporaryName(path);
        h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return windowsError("open", tmp, GetLastError());
    {
        UniqueFd file(reinterpret_cast<UniqueFd::Native>(h));
        Status err = writeAt(file, data, 0, tmp);
        if (!err && flush == Flush::Durable && !FlushFileBuffers(h)) err = windowsError("write", tmp, GetLastError());
        if (err) {
            file.reset();
            DeleteFileW(widen(tmp).c_str());
            return err;
        }
    }
    if (auto err = renameFile(tmp, path)) {
        DeleteFileW(widen(tmp).c_str());
        return err;
    }
    return std::nullopt;
}

namespace {

// Windows has no call that flushes a whole volume without administrator
// rights, so each file's bytes are flushed as it moves into place: a file
// found under its final name is on disk, and syncFileSystem has nothing left
// to do. A file we cannot open for writing is moved as it is.
Status flushBeforeMove(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const UniqueFd file(reinterpret_cast<UniqueFd::Native>(h));
    return flushData(file, path);
}

}  // namespace

Status syncFileSystem(const std::string&) { return std::nullopt; }

Status renameFile(const std::string& from, const std::string& to) {
    if (auto err = flushBeforeMove(from)) return err;
    const std::wstring wfrom = widen(from), wto = widen(to);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto pause = std::chrono::milliseconds(10);; pause = std::min(pause * 2, std::chrono::milliseconds(250))) {
        if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return std::nullopt;
        const DWORD err = GetLastError();
        if (!worthRetrying(err) || std::chrono::steady_clock::now() >= giveUp)
            return windowsError("rename", from + " " + to, err);
        std::this_thread::sleep_for(pause);
    }
}

Status removeFile(const std::string& path) {
    if (!DeleteFileW(widen(path).c_str())) {
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return windowsError("remove", path, err);
    }
    return std::nullopt;
}

// Windows starts any .exe the user may read; there is no mode to set.
Status makeExecutable(const std::string&) { return std::nullopt; }

DirListing readFolderSorted(const std::string& path) {
    DirListing out;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileExW(widen(joinPath(path, "*")).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        out.error = windowsError("open", path, GetLastError());
        return out;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        out.entries.push_back({narrow(name), !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(h, &found));
    if (const DWORD err = GetLastError(); err != ERROR_NO_MORE_FILES) out.error = windowsError("readdirent", path, err);
    FindClose(h);
    std::sort(out.entries.begin(), out.entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

}  // namespace vesk
