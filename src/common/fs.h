#pragma once
// File-system helpers with the system's rules: folders 0755, files 0644,
// replacement by rename so a crash never leaves a half-written file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vesk {

struct FileInfo {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the Unix epoch
    bool isDir = false;
    bool isRegular = false;
    bool isSymlink = false;
};

// stat (following links) or lstat.
Result<FileInfo> statPath(const std::string& path, bool followLinks = true);

// Creates `path` and every missing parent, mode 0755.
Status makeFolders(const std::string& path);

Result<std::string> readFile(const std::string& path);

// Writes `data` to a temporary file beside `path`, flushes it to disk and
// renames it into place; mode 0644.
Status replaceFile(const std::string& path, std::string_view data);

struct DirEntry {
    std::string name;
    bool isDir = false;  // a real folder, links not followed
};
// The entries of one folder in ascending byte order of their names. Entries read
// before a failure are returned together with the error.
struct DirListing {
    std::vector<DirEntry> entries;
    Status error;
};
DirListing readFolderSorted(const std::string& path);

// Lexical path helpers, "/" separated.
std::string cleanPath(std::string_view path);
std::string joinPath(std::string_view a, std::string_view b);
std::string folderOf(std::string_view path);  // "" -> ".", "a" -> ".", "/a/b" -> "/a"

// The system's error text for errno, e.g. "open /x: no such file or directory".
Error systemError(std::string_view op, std::string_view path, int err);

}  // namespace vesk
