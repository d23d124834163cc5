// The Windows side of common/own_folder.h: the folder is held open without
// delete sharing, so that nobody can move it or put a junction at its name
// while it is held, and its files are opened as themselves, reparse points
// never followed.
#include <windows.h>

#include "common/own_folder.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

HANDLE handleOf(const UniqueFd& file) { return reinterpret_cast<HANDLE>(file.get()); }

// The handle's own attributes (a reparse point is opened as itself).
DWORD attributesOf(const UniqueFd& file) {
    BY_HANDLE_FILE_INFORMATION by{};
    return GetFileInformationByHandle(handleOf(file), &by) ? by.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

Result<OwnFolder> OwnFolder::open(const std::string& path) {
    if (auto err = makeFolders(folderOf(path))) return fail(*err);
    for (int attempt = 0;; ++attempt) {
        HANDLE h = CreateFileW(widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        UniqueFd folder(h == INVALID_HANDLE_VALUE ? UniqueFd::kNone : reinterpret_cast<UniqueFd::Native>(h));
        const DWORD attributes = folder ? attributesOf(folder) : INVALID_FILE_ATTRIBUTES;
        const bool ours = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (ours) return OwnFolder(path, std::move(folder));
        if (attempt == 2 || (!folder && err != ERROR_FILE_NOT_FOUND)) return fail(windowsError("open", path, err));
        if (folder) {
            // A junction, a link or a file in its place: the name goes, what
            // it led to stays.
            folder.reset();
            const std::wstring name = widen(path);
            const bool removed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                     ? RemoveDirectoryW(name.c_str())
                                     : DeleteFileW(name.c_str());
            if (!removed) return fail(windowsError("remove", path, GetLastError()));
        }
        if (!CreateDirectoryW(widen(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return fail(windowsError("mkdir", path, GetLastError()));
    }
}

Result<std::optional<UniqueFd>> OwnFolder::lock(const std::string& name) const {
    return lockFile(joinPath(path_, name));
}

Status OwnFolder::replace(const std::string& name, std::string_view data) const {
    // The move replaces the name itself, never a link's target.
    return replaceFile(joinPath(path_, name), data, Flush::Lazy);
}

Result<UniqueFd> OwnFolder::openFile(const std::string& name) const {
    const std::string path = joinPath(path_, name);
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(windowsError("open", path, GetLastError()));
    UniqueFd file(reinterpret_cast<UniqueFd::Native>(h));
    const DWORD attributes = attributesOf(file);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || GetFileType(h) != FILE_TYPE_DISK)
        return fail(fileError("open", path, "not a regular file"));
    return file;
}

}  // namespace vesk
