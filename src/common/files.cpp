// File helpers built on the platform's primitives, the same on every system.
#include "common/fs.h"

#include <algorithm>

namespace vesk {

Result<std::string> readFile(const std::string& path) {
    auto file = openForRead(path);
    if (!file) return fail(file.error());
    std::string data;
    char buf[65536];
    for (;;) {
        auto n = readSome(*file, buf, sizeof buf, path);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        data.append(buf, *n);
    }
    return data;
}

Result<std::int64_t> copySome(const UniqueFd& in, std::int64_t from, const UniqueFd& out, std::int64_t at,
                              std::int64_t length, const std::string& name) {
    char buf[1 << 16];
    auto n = readAt(in, buf, static_cast<size_t>(std::min<std::int64_t>(length, sizeof buf)), from, name);
    if (!n) return fail(n.error());
    if (auto err = writeAt(out, std::string_view(buf, *n), at, name)) return fail(*err);
    return static_cast<std::int64_t>(*n);
}

}  // namespace vesk
