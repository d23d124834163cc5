// The POSIX side of common/own_folder.h: the folder's descriptor, and its
// files opened relative to it with O_NOFOLLOW.
#include "common/own_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd_of.h"

namespace vesk {

Result<OwnFolder> OwnFolder::open(const std::string& path) {
    if (auto err = makeFolders(folderOf(path))) return fail(*err);
    for (int attempt = 0;; ++attempt) {
        UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder) return OwnFolder(path, std::move(folder));
        const int err = errno;
        if (attempt == 2 || (err != ENOENT && err != ELOOP && err != ENOTDIR))
            return fail(systemError("open", path, err));
        // A link or a file in its place: the name goes, what it led to stays.
        if (err != ENOENT && ::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(systemError("remove", path, errno));
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail(systemError("mkdir", path, errno));
    }
}

Result<std::optional<UniqueFd>> OwnFolder::lock(const std::string& name) const {
    const std::string path = joinPath(path_, name);
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    UniqueFd fd(::openat(fdOf(folder_), name.c_str(), flags, 0644));
    // A link in its place goes: a planted one must not keep the lock from being taken.
    if (!fd && errno == ELOOP && ::unlinkat(fdOf(folder_), name.c_str(), 0) == 0)
        fd = UniqueFd(::openat(fdOf(folder_), name.c_str(), flags, 0644));
    if (!fd) return fail(systemError("open", path, errno));
    if (::flock(fdOf(fd), LOCK_EX | LOCK_NB) == 0) return std::optional<UniqueFd>(std::move(fd));
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return fail(systemError("lock", path, errno));
}

Status OwnFolder::replace(const std::string& name, std::string_view data) const {
    const std::string path = joinPath(path_, name);
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; !fd && attempt < 8; ++attempt) {
        tmp = temporaryName(name);
        fd = UniqueFd(::openat(fdOf(folder_), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return systemError("open", joinPath(path_, tmp), errno);
    ::fchmod(fdOf(fd), 0644);  // the umask must not narrow the mode
    Status err = writeAt(fd, data, 0, path);
    if (!err && ::renameat(fdOf(folder_), tmp.c_str(), fdOf(folder_), name.c_str()) != 0)
        err = systemError("rename", path, errno);
    if (err) ::unlinkat(fdOf(folder_), tmp.c_str(), 0);
    return err;
}

Result<UniqueFd> OwnFolder::openFile(const std::string& name) const {
    const std::string path = joinPath(path_, name);
    UniqueFd fd(::openat(fdOf(folder_), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return fail(systemError("open", path, errno));
    struct stat st {};
    if (::fstat(fdOf(fd), &st) != 0) return fail(systemError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(fileError("open", path, "not a regular file"));
    return fd;
}

}  // namespace vesk
