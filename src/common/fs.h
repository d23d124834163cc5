#pragma once
// File-system helpers with the system's rules: folders 0755, files 0644,
// replacement by rename so a crash never leaves a half-written file. Paths are
// UTF-8; the system calls behind them live in src/platform.
#include <cstdint>
#include <cstddef>
#include <optional>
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

// No limit on what readFile reads.
inline constexpr size_t kNoReadLimit = SIZE_MAX;
// The whole of the file at `path`. Whatever a co-user may have put there is
// read within bounds: a FIFO or a device is refused as openForRead does, and
// a file longer than `limit` bytes before it is read.
Result<std::string> readFile(const std::string& path, size_t limit = kNoReadLimit);

// A name beside `path` for a temporary file that no other user can foresee:
// `path`.tmp- and 16 random hex digits.
std::string temporaryName(const std::string& path);
// Removes the temporary files of `path` a kill during replaceFile left behind.
void removeTemporaries(const std::string& path);

// Whether replaceFile flushes the new bytes to disk before the rename.
enum class Flush {
    Durable,
    // For files checked whenever they are read, whose loss in a power cut costs
    // only time: the system writes them back with the rest.
    Lazy,
};

// Writes `data` to a temporary file beside `path` (a new one, never an existing name), flushes it to disk as
// `flush` says and renames it into place; mode 0644.
Status replaceFile(const std::string& path, std::string_view data, Flush flush = Flush::Durable);

// Flushes every written byte of the file system that holds `path` to stable
// storage: one call covers all the files a run has written.
Status syncFileSystem(const std::string& path);

// An open file (a descriptor, or a HANDLE on Windows), closed with its owner.
class UniqueFd {
public:
    using Native = std::intptr_t;
    static constexpr Native kNone = -1;
    UniqueFd() = default;
    explicit UniqueFd(Native fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, kNone)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, kNone);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    Native get() const { return fd_; }
    explicit operator bool() const { return fd_ != kNone; }
    void reset();

private:
    Native fd_ = kNone;
};

// How openForWrite treats the file's content; a missing file is created.
enum class WriteMode {
    Keep,      // writes land where they are aimed, over what is there
    Truncate,  // starts empty
};

// Opens the file (or folder) at `path` for reading; the error names the path.
// A FIFO, a device or a socket is refused without waiting on it.
Result<UniqueFd> openForRead(const std::string& path);
// Opens (creating with mode 0644) `path` for writing; the error names the path.
// A link found at `path`, or another name of the same file, is removed first
// (the link, never its target), so the writes always land in a file of our own.
Result<UniqueFd> openForWrite(const std::string& path, WriteMode mode);
// Reads up to `n` bytes; 0 at the end of the file. `path` names it in errors.
Result<size_t> readSome(const UniqueFd& file, char* buf, size_t n, const std::string& path);
// Reads up to `n` bytes at `offset`, whatever the file's position; 0 at the
// end of the file. Safe from several threads on one file.
Result<size_t> readAt(const UniqueFd& file, char* buf, size_t n, std::int64_t offset, const std::string& path);
// The length of an open file.
Result<std::int64_t> fileSize(const UniqueFd& file, const std::string& path);
// Forces the file's written data to the disk; the error names `path`.
Status flushData(const UniqueFd& file, const std::string& path);
// Where the run of written data that begins at `offset` ends: the first hole
// at or after it (a never-written range of a sparse file) or the file's end;
// `offset` itself when it lies in a hole or the query fails. File systems
// without holes report the whole file as written.
std::int64_t writtenUpTo(const UniqueFd& file, std::int64_t offset);
// Writes all of `data` at `offset`.
Status writeAt(const UniqueFd& file, std::string_view data, std::int64_t offset, const std::string& path);
// Sets the file's length to `size` unless it already has it.
Status resizeFile(const UniqueFd& file, std::int64_t size, const std::string& path);
// Tells the system the file is read from start to end (a hint; no errors).
void adviseSequential(const UniqueFd& file);

// Opens `path` (created when missing) and holds it exclusively for as long as
// the handle lives: flock here, the file opened without sharing on Windows.
// The system lets go when the process ends, however it ends. Empty when
// another process holds it.
Result<std::optional<UniqueFd>> lockFile(const std::string& path);

// Replaces `to` by `from` in one step. Where other programs (virus scanners)
// may hold a fresh file open for a moment, the rename is retried briefly.
Status renameFile(const std::string& from, const std::string& to);
// Deletes a file; a missing file is not an error.
Status removeFile(const std::string& path);
// Lets the system start the file as a program (mode 0755 where modes exist).
Status makeExecutable(const std::string& path);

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

// The separator of local paths: "/" here, "\\" on Windows.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Lexical clean-up of a "/" separated path (also used for request paths).
std::string cleanPath(std::string_view path);
// Lexical helpers for local paths: the native separator in results; on
// Windows "/" is read as "\\" and a drive ("C:\\") or share prefix is kept.
std::string joinPath(std::string_view a, std::string_view b);
std::string folderOf(std::string_view path);  // "" -> ".", "a" -> ".", "/a/b" -> "/a"
bool isAbsolutePath(std::string_view path);

// Looks at many files under one folder, one after another. On POSIX the
// sub-folder of the last file looked at is held open and a file in the same
// sub-folder is looked up by its name alone, as `find` does, rather than by
// walking its whole path again (a check of 100,000 files); Windows joins the
// paths. One per thread.
class FolderLookup {
public:
    explicit FolderLookup(std::string path) : path_(std::move(path)) {}
    // stat (following links) of `relative`, a "/"-separated path inside the
    // folder: the same answer and error text as statPath of pathOf(relative).
    Result<FileInfo> stat(std::string_view relative);
    std::string pathOf(std::string_view relative) const { return joinPath(path_, relative); }

private:
    std::string path_;
    std::optional<std::string> openFolder_;  // the last one opened, relative to path_ ("" is path_)
    UniqueFd folder_;                        // empty when it could not be opened
};

// The system's error text for errno, e.g. "open /x: no such file or directory".
Error systemError(std::string_view op, std::string_view path, int err);
// The text of `reason` in the same form: "op path: reason". Both are of kind Io.
Error fileError(std::string_view op, std::string_view path, std::string reason);

}  // namespace vesk
