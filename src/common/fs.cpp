/*
 * Wraps POSIX file calls so that failures come back as error values naming the operation and the
 * path, and adds purely lexical path helpers. The helpers feed the calls: makeFolders cleans its
 * path before creating each prefix, and readFolderSorted joins names to look up entries of unknown
 * type. Descriptors are opened close-on-exec, so programs started from this process do not inherit
 * them. Apart from the counter behind temporary names, the functions share no state.
 */
#include "common/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vesk {

// Takes the error number by value, so a caller can save errno before clean-up calls overwrite it.
Error systemError(std::string_view op, std::string_view path, int err) {
    std::string reason = std::strerror(err);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error(std::string(op) + " " + std::string(path) + ": " + reason);
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the handle empty, so a second reset or the destructor cannot close a number the system
    // has since reused.
    fd_ = -1;
}

Result<UniqueFd> openForRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", path, errno));
    return UniqueFd(fd);
}

Result<UniqueFd> openForWrite(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return fail(systemError("open", path, errno));
    ::fchmod(fd, 0644);  // the umask must not narrow the mode
    return UniqueFd(fd);
}

// fdatasync flushes the content and the metadata needed to read it back, such as a changed length,
// but not the timestamps.
Status flushData(const UniqueFd& file, const std::string& path) {
    if (::fdatasync(file.get()) != 0) return systemError("sync", path, errno);
    return std::nullopt;
}

// A successful lseek also moves the descriptor's position, so sequential reads or writes must not
// rely on it afterwards. With data in bytes 0 to 4095 and a hole after it, offset 0 gives 4096.
std::int64_t writtenUpTo(const UniqueFd& file, std::int64_t offset) {
    const off_t hole = ::lseek(file.get(), offset, SEEK_HOLE);
    return hole < 0 ? offset : std::max<std::int64_t>(hole, offset);
}

Result<FileInfo> statPath(const std::string& path, bool followLinks) {
    struct stat st {};
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return fail(systemError(followLinks ? "stat" : "lstat", path, errno));
    FileInfo info;
    info.size = st.st_size;
    info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    info.isDir = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    // Can be true only with followLinks off, since stat reports the link's target.
    info.isSymlink = S_ISLNK(st.st_mode);
    return info;
}

Result<std::int64_t> freeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return fail(systemError("statvfs", path, errno));
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
    // 1000 blocks of 4096 bytes give 4,096,000.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::int64_t allocatedBytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // Linux counts st_blocks in units of 512 bytes whatever the file system's block size, so 8
    // blocks are 4096 bytes.
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

Status makeFolders(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::string clean = cleanPath(path);
    // Creates one prefix per separator: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
    // leading slash, which would give an empty prefix.
    for (size_t pos = 1; pos <= clean.size(); ++pos) {
        if (pos != clean.size() && clean[pos] != '/') continue;
        std::string prefix = clean.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return systemError("mkdir", prefix, errno);
    }
    // EEXIST is also what mkdir reports for a plain file, so the final path is checked to be a
    // folder.
    auto info = statPath(clean);
    if (!info) return info.error();
    if (!info->isDir) return systemError("mkdir", clean, ENOTDIR);
    return std::nullopt;
}

Result<std::string> readFile(const std::string& path) {
    auto file = openForRead(path);
    if (!file) return fail(file.error());
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file->get(), buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the call before any byte was read, so it is simply repeated.
            if (errno == EINTR) continue;
            return fail(systemError("read", path, errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

Status replaceFile(const std::string& path, std::string_view data) {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the atomic counter separates threads and calls.
    // Staying beside `path` keeps both names on one file system, which rename requires.
    std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return systemError("open", tmp, errno);
    ::fchmod(fd, 0644);  // the umask must not narrow the mode
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return systemError("write", tmp, e);
        }
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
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
    // `path` must be a folder, as O_DIRECTORY makes the open fail on anything else.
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
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) out.error = systemError("readdirent", path, errno);
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = e->d_type == DT_DIR;
        // Some file systems do not report the type, so lstat decides; like d_type, it does not
        // follow links.
        if (e->d_type == DT_UNKNOWN) {
            auto info = statPath(joinPath(path, name), false);
            isDir = info && info->isDir;
        }
        out.entries.push_back({std::string(name), isDir});
    }
    ::closedir(dir);
    // readdir promises no order.
    std::sort(out.entries.begin(), out.entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

// Works on the text alone and never looks at links on disk. A ".." removes the part before it, is
// dropped at the root, and is kept at the start of a relative path: "a/../../b" gives "../b",
// "/../b" gives "/b", and "a/.." gives ".".
std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

// A leading slash in `b` does not restart the path: "/a" and "/b" give "/a/b".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined(a);
    joined += '/';
    joined += b;
    return cleanPath(joined);
}

std::string folderOf(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // Keeps the slash so that "/a" yields "/"; without it the empty remainder would turn into ".".
    return cleanPath(path.substr(0, slash + 1));
}

}  // namespace vesk
