#pragma once
// Whether the game folder's file system can take a download before any of it
// travels: a full disk found halfway leaves the player with less room than
// before and nothing to show for it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "update/manifest/manifest.h"

namespace vesk {

struct DiskRoom {
    std::int64_t need = 0;  // bytes the download will still add, with a margin
    std::int64_t free = 0;  // bytes free on the file system
    bool enough() const { return need <= free; }
};

// Each file to fetch will take its full size beside the old one until it
// replaces it; what its partial file already holds on disk is counted as done.
// An error when the free space cannot be read.
Result<DiskRoom> diskRoom(const std::string& gameDir, std::span<const ManifestFile> files);

// "not enough disk space: 1.2 GB needed, 650 MB free", in the page's units.
std::string shortageText(const DiskRoom& room);

}  // namespace vesk
