// File helpers built on the platform's primitives, the same on every system.
#include "common/fs.h"

#include <algorithm>
#include <random>

#include "platform/memory.h"
#include "platform/sha256.h"

namespace vesk {

Result<std::string> readFile(const std::string& path, size_t limit) {
    auto file = openForRead(path);
    if (!file) return fail(file.error());
    auto length = fileSize(*file, path);
    if (!length) return fail(length.error());
    auto tooLong = [&] { return fail(fileError("read", path, "longer than " + std::to_string(limit) + " bytes")); };
    if (static_cast<std::uint64_t>(*length) > limit) return tooLong();
    // Sized from the file's length: the digest cache of a large client is
    // megabytes, read with one allocation and no copies. The byte to spare lets
    // the first pass see the end; a file that grows meanwhile is still read
    // whole, up to one byte past the limit that tells it is too long.
    const size_t most = limit == kNoReadLimit ? limit : limit + 1;
    std::string data;
    Status error;
    bool atEnd = false;
    size_t room = std::min(std::max<size_t>(static_cast<size_t>(*length) + 1, 4096), most);
    while (!atEnd && !error && room > 0) {
        const size_t from = data.size();
        data.resize_and_overwrite(from + room, [&](char* p, size_t n) {
            adviseLargePages(p + from, n - from);
            size_t used = from;
            while (used < n) {
                auto got = readSome(*file, p + used, n - used, path);
                if (!got) {
                    error = got.error();
                    break;
                }
                if (*got == 0) {
                    atEnd = true;
                    break;
                }
                used += *got;
            }
            return used;
        });
        room = std::min(data.size(), most - data.size());
    }
    if (error) return fail(*error);
    if (data.size() > limit) return tooLong();
    return data;
}

std::string temporaryName(const std::string& path) {
    std::random_device system;  // the system's own source: getrandom, or RtlGenRandom on Windows
    unsigned char bytes[8];
    for (auto& b : bytes) b = static_cast<unsigned char>(system());
    return path + ".tmp-" + hexDigits(bytes, sizeof bytes);
}

void removeTemporaries(const std::string& path) {
    // No later write reuses such a name, so nothing else ever removes them.
    const std::string folder = folderOf(path);
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.rfind('/');
#endif
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
    for (const auto& e : readFolderSorted(folder).entries)
        if (!e.isDir && e.name.starts_with(prefix)) (void)removeFile(joinPath(folder, e.name));
}

}  // namespace vesk
