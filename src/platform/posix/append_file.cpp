// The POSIX side of platform/append_file.h.
#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/retry.h"

namespace vesk {

Result<UniqueFd> openForAppend(const std::string& path) {
    // O_APPEND makes the system find the end anew for each write, which keeps launchers writing
    // together from overwriting each other.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(systemError("open", path, errno));
    return UniqueFd(fd);
}

Status appendAll(const UniqueFd& file, std::string_view data, const std::string& path) {
    // A write may take only part of the data; the loop sends the rest. Empty data succeeds without
    // a write.
    while (!data.empty()) {
        const ssize_t w =
            retryOnInterrupt([&] { return ::write(static_cast<int>(file.get()), data.data(), data.size()); });
        if (w < 0) return systemError("write", path, errno);
        data.remove_prefix(static_cast<size_t>(w));
    }
    return std::nullopt;
}

}  // namespace vesk
