/*
 * Returns XDG_RUNTIME_DIR only if it is an absolute path to a directory, not a link, owned by the
 * effective user with mode exactly 0700; otherwise an empty string.
 */
#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vesk {

std::string privateRuntimeFolder() {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (!folder || folder[0] != '/') return {};
    struct stat st {};
    if (::lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) return {};
    return folder;
}

}  // namespace vesk
