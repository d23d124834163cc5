#pragma once
// File-system helpers with the system's rules: folders 0755, files 0644,
// replacement by rename so a crash never leaves a half-written file.
#include <cstdint>
#include <string>
#include <utility>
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

// Bytes an unprivileged writer can still store on the file system holding
// `path` (statvfs here; GetDiskFreeSpaceExW on Windows).
Result<std::int64_t> freeSpace(const std::string& path);
// Bytes the file at `path` occupies on disk (a sparse file counts only what
// was written); 0 when it is missing.
std::int64_t allocatedBytes(const std::string& path);

// Creates `path` and every missing parent, mode 0755.
Status makeFolders(const std::string& path);

Result<std::string> readFile(const std::string& path);

// Writes `data` to a temporary file beside `path`, flushes it to disk and
// renames it into place; mode 0644.
Status replaceFile(const std::string& path, std::string_view data);

// Flushes every written byte of the file system that holds `path` to stable
// storage: one call covers all the files a run has written.
Status syncFileSystem(const std::string& path);

// An open file descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// Opens `path` for reading; the error names the path.
Result<UniqueFd> openForRead(const std::string& path);
// Opens (creating with mode 0644) `path` with `flags`; the error names the path.
Result<UniqueFd> openForWrite(const std::string& path, int flags);
// Forces the file's written data to the disk; the error names `path`.
Status flushData(const UniqueFd& file, const std::string& path);
// Where the run of written data that begins at `offset` ends: the first hole
// at or after it (a never-written range of a sparse file) or the file's end;
// `offset` itself when it lies in a hole or the query fails. File systems
// without holes report the whole file as written.
std::int64_t writtenUpTo(const UniqueFd& file, std::int64_t offset);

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
