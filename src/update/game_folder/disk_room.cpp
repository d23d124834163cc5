#include "update/game_folder/disk_room.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "common/fs.h"

namespace vesk {
namespace {

// Room for the state files, the digest cache and the file system's own
// bookkeeping: 1 % of the download and 1 MiB.
std::int64_t withMargin(std::int64_t bytes) { return bytes + bytes / 100 + (1 << 20); }

// Binary units with the page's rounding: whole numbers up to KB, one decimal
// from MB on below 100.
std::string sizeText(std::int64_t n) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(std::max<std::int64_t>(n, 0));
    size_t u = 0;
    while (v >= 1024 && u + 1 < std::size(units)) {
        v /= 1024;
        ++u;
    }
    return u < 2 || v >= 100 ? fmt::format("{:.0f} {}", v, units[u]) : fmt::format("{:.1f} {}", v, units[u]);
}

}  // namespace

Result<DiskRoom> diskRoom(const std::string& gameDir, std::span<const ManifestFile> files) {
    auto available = freeSpace(gameDir);
    if (!available) return fail(available.error());
    std::int64_t bytes = 0;
    for (const auto& f : files)
        bytes += std::max<std::int64_t>(f.size - allocatedBytes(localPath(gameDir, f.path) + ".part"), 0);
    return DiskRoom{withMargin(bytes), *available};
}

std::string shortageText(const DiskRoom& room) {
    return "not enough disk space: " + sizeText(room.need) + " needed, " + sizeText(room.free) + " free";
}

}  // namespace vesk
