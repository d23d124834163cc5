// The POSIX side of common/fs.h.
#include "common/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/fd_of.h"
#include "platform/posix/retry.h"

namespace vesk {

// Going back to kNone makes a second call harmless: the number may by then belong to another open
// file.
void UniqueFd::reset() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = kNone;
}

Result<UniqueFd> openForRead(const std::string& path) {
    // Not blocking, so that a FIFO's open returns at once and is refused.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(systemError("open", path, errno));
    // Asked of the descriptor, not the path, so the file checked is the file opened even if the
    // name changes in between.
    struct stat st {};
    if (::fstat(fdOf(fd), &st) != 0) return fail(systemError("stat", path, errno));
    // A folder's reads fail at once; a FIFO, a device or a socket may never end.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(fileError("open", path, "not a regular file"));
    ::fcntl(fdOf(fd), F_SETFL, ::fcntl(fdOf(fd), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<UniqueFd> openForWrite(const std::string& path, WriteMode mode) {
    // A link (or a second name of another file) planted where our file goes
    // would carry our writes to its target: the name is replaced, never what
    // it points to. Emptied only once it is known to be ours.
    for (int attempt = 0;; ++attempt) {
        // No O_TRUNC here: the name may belong to a file with a second name, which must keep its
        // content. O_NOFOLLOW turns a link into ELOOP.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        int err = fd ? 0 : errno;
        struct stat st {};
        if (fd && ::fstat(fdOf(fd), &st) != 0) err = errno;
        else if (fd && st.st_nlink > 1) err = EMLINK;
        if (err == 0) {
            ::fchmod(fdOf(fd), 0644);  // the umask must not narrow the mode
            if (mode == WriteMode::Truncate && ::ftruncate(fdOf(fd), 0) != 0)
                return fail(systemError("truncate", path, errno));
            return fd;
        }
        // Only a link or a second name is worth another try, and only one: attempt 0 removes the
        // name, attempt 1 creates the file afresh. If the name is taken the same way again, the
        // error is returned.
        if ((err != ELOOP && err != EMLINK) || attempt == 1) return fail(systemError("open", path, err));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(systemError("remove", path, errno));
    }
}

// Never waits. The result is the descriptor holding the lock, an empty optional when someone else
// holds it, or an error. The lock lasts while the descriptor is open, so the caller must keep it
// for as long as the lock is needed.
Result<std::optional<UniqueFd>> lockFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return fail(systemError("open", path, errno));
    if (::flock(fdOf(fd), LOCK_EX | LOCK_NB) == 0) return std::optional<UniqueFd>(std::move(fd));
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return fail(systemError("lock", path, errno));
}

// Syncs the content and what is needed to read it back, such as a new size, but not the
// timestamps.
Status flushData(const UniqueFd& file, const std::string& path) {
    if (::fdatasync(fdOf(file)) != 0) return systemError("sync", path, errno);
    return std::nullopt;
}

// The end of the first run of data from `offset` on; the file's end counts as a hole. With data in
// the first 1 MiB and a hole after it, offset 0 gives 1 MiB, and an offset inside the hole gives
// itself, as does a failed seek. The seek moves the position that readSome reads from.
std::int64_t writtenUpTo(const UniqueFd& file, std::int64_t offset) {
    const off_t hole = ::lseek(fdOf(file), offset, SEEK_HOLE);
    return hole < 0 ? offset : std::max<std::int64_t>(hole, offset);
}

// Reads from the file's position and moves it. Fewer than `n` bytes may come back; for a nonzero
// `n`, 0 means the end.
Result<size_t> readSome(const UniqueFd& file, char* buf, size_t n, const std::string& path) {
    const ssize_t got = retryOnInterrupt([&] { return ::read(fdOf(file), buf, n); });
    if (got < 0) return fail(systemError("read", path, errno));
    return static_cast<size_t>(got);
}

// Neither uses nor moves the file's position, so reads at different offsets do not disturb each
// other.
Result<size_t> readAt(const UniqueFd& file, char* buf, size_t n, std::int64_t offset, const std::string& path) {
    const ssize_t got = retryOnInterrupt([&] { return ::pread(fdOf(file), buf, n, offset); });
    if (got < 0) return fail(systemError("read", path, errno));
    return static_cast<size_t>(got);
}

Result<std::int64_t> fileSize(const UniqueFd& file, const std::string& path) {
    struct stat st {};
    if (::fstat(fdOf(file), &st) != 0) return fail(systemError("stat", path, errno));
    return static_cast<std::int64_t>(st.st_size);
}

Status writeAt(const UniqueFd& file, std::string_view data, std::int64_t offset, const std::string& path) {
    // Into the page cache a 64 KiB write costs a fraction per byte of what a
    // 1 MiB one does (about 7 times less system time, measured for 1 GiB).
    constexpr size_t kPiece = 1 << 16;
    // 150,000 bytes go out as 65,536, 65,536 and 18,928, unless the system takes less at a time;
    // the offset advances by what was really written. After a failure the earlier pieces stay in
    // the file.
    while (!data.empty()) {
        const ssize_t w =
            retryOnInterrupt([&] { return ::pwrite(fdOf(file), data.data(), std::min(data.size(), kPiece), offset); });
        if (w < 0) return systemError("write", path, errno);
        data.remove_prefix(static_cast<size_t>(w));
        offset += w;
    }
    return std::nullopt;
}

Status resizeFile(const UniqueFd& file, std::int64_t size, const std::string& path) {
    struct stat st {};
    // The right size already costs no change to the file. If fstat fails, ftruncate is tried
    // anyway and reports the error.
    if (::fstat(fdOf(file), &st) == 0 && st.st_size == size) return std::nullopt;
    if (::ftruncate(fdOf(file), size) != 0) return systemError("truncate", path, errno);
    return std::nullopt;
}

// Length 0 means up to the file's end. The result is ignored, since this is only a hint.
void adviseSequential(const UniqueFd& file) { ::posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_SEQUENTIAL); }

// An existing file at `to` is replaced in one step. Both paths must be on the same file system.
Status renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename", from + " " + to, errno);
    return std::nullopt;
}

Status removeFile(const std::string& path) {
    // A file already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path, errno);
    return std::nullopt;
}

Status makeExecutable(const std::string& path) {
    if (::chmod(path.c_str(), 0755) != 0) return systemError("chmod", path, errno);
    return std::nullopt;
}

namespace {

FileInfo infoOf(const struct stat& st) {
    FileInfo info;
    info.size = st.st_size;
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 1 s and 500,000,000 ns give
    // 1,500,000,000.
    info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    info.isDir = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.isSymlink = S_ISLNK(st.st_mode);
    return info;
}

// A path the kernel resolves below a folder exactly as joinPath's lexical
// clean-up does: not rooted, and no empty, "." or ".." parts.
bool plainRelative(std::string_view path) {
    // "a/b" passes; "/a", "a//b", "a/" and the empty path each yield an empty part and are
    // refused.
    for (size_t start = 0;;) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

}  // namespace

Result<FileInfo> statPath(const std::string& path, bool followLinks) {
    struct stat st {};
    // With lstat a link is described itself, so a dangling one succeeds; with stat it fails.
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return fail(systemError(followLinks ? "stat" : "lstat", path, errno));
    return infoOf(st);
}

// Keeps the last folder open and looks up only the final name in it: after "a/b/c", "a/b/d" reuses
// the descriptor of "a/b" instead of walking the path again. Lookups grouped by folder gain most.
// Each call may change the kept folder, so one object must not serve two threads at once.
Result<FileInfo> FolderLookup::stat(std::string_view relative) {
    if (!plainRelative(relative)) return statPath(pathOf(relative));
    const size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : relative.substr(0, slash);
    const std::string name(relative.substr(slash + 1));  // npos + 1 is 0
    if (openFolder_ != folder) {
        // Recorded before the open, so a folder that cannot be opened is not tried again for each
        // of its files; they go to statPath below.
        openFolder_ = std::string(folder);
        const std::string at = folder.empty() ? path_ : pathOf(folder);
        // O_PATH is enough for fstatat and needs no read permission on the folder.
        folder_ = UniqueFd(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat st {};
    if (!folder_) return statPath(pathOf(relative));  // a missing folder says so in the path's words
    if (::fstatat(fdOf(folder_), name.c_str(), &st, 0) != 0) return fail(systemError("stat", pathOf(relative), errno));
    return infoOf(st);
}

Result<std::int64_t> freeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return fail(systemError("statvfs", path, errno));
    // f_bavail leaves out blocks reserved for root, and is counted in units of f_frsize: 1,000
    // blocks of 4,096 bytes give 4,096,000.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::int64_t allocatedBytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 means 4,096 bytes.
    // Holes take no blocks, so a sparse file gives less than its size.
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

Status makeFolders(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::string clean = cleanPath(path);
    // Mostly there already: a run asks for the folder of each of its files.
    if (auto there = statPath(clean); there && there->isDir) return std::nullopt;
    // Creates each prefix from the top down: "/a/b" gives "/a", then "/a/b". Starting at 1 skips
    // the root's slash, which would give an empty prefix.
    for (size_t pos = 1; pos <= clean.size(); ++pos) {
        if (pos != clean.size() && clean[pos] != '/') continue;
        std::string prefix = clean.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return systemError("mkdir", prefix, errno);
    }
    // EEXIST above is accepted because another process may have made the folder meanwhile, but a
    // plain file gives it too, so the last part is checked here.
    auto info = statPath(clean);
    if (!info) return info.error();
    if (!info->isDir) return systemError("mkdir", clean, ENOTDIR);
    return std::nullopt;
}

// The data goes to a temporary file first and the rename puts it in place in one step: a reader of
// `path` finds the old content or the new, never a part. On failure `path` keeps what it had.
Status replaceFile(const std::string& path, std::string_view data, Flush flush) {
    // A new name nobody can guess, created only if nothing is there: a name
    // planted beforehand can neither receive our bytes nor be renamed over `path`.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        tmp = temporaryName(path);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a taken name is worth another; eight in a row end in the error.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return systemError("open", tmp, errno);
    ::fchmod(fd, 0644);  // the umask must not narrow the mode
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = retryOnInterrupt([&] { return ::write(fd, p, left); });
        if (n < 0) {
            // Saved first, since close and unlink may overwrite errno.
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return systemError("write", tmp, e);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if ((flush == Flush::Durable && ::fsync(fd) != 0) || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return systemError("write", tmp, e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return systemError("rename", path, e);
    }
    return std::nullopt;
}

Status syncFileSystem(const std::string& path) {
    // Any folder on the file system will do, as syncfs flushes all of it, not just what lies below
    // `path`; a plain file is refused.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return systemError("open", path, errno);
    if (::syncfs(fd.get()) != 0) return systemError("sync", path, errno);
    return std::nullopt;
}

DirListing readFolderSorted(const std::string& path) {
    DirListing out;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        out.error = systemError("open", path, errno);
        return out;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells them apart. After a failure the entries read so far are returned along with
        // the error.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) out.error = systemError("readdirent", path, errno);
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = e->d_type == DT_DIR;
        // Some file systems do not report a type, so it is looked up without following links: a
        // link to a folder is no folder here either way.
        if (e->d_type == DT_UNKNOWN) {
            auto info = statPath(joinPath(path, name), false);
            isDir = info && info->isDir;
        }
        out.entries.push_back({std::string(name), isDir});
    }
    ::closedir(dir);
    // Compares bytes, so the order does not depend on the locale: "B" comes before "a".
    std::sort(out.entries.begin(), out.entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

}  // namespace vesk
