#pragma once
// The local client check used when patching is off: the game's files as they are.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

inline constexpr size_t kCheckListLimit = 4000;

struct ClientFile {
    std::string name;  // relative to the root, "/" separated
    std::int64_t size = 0;
};

struct ClientFiles {
    std::vector<ClientFile> files;  // the first kCheckListLimit in walk order
    std::int64_t total = 0;         // over every file found
};

// Walks `root` depth first in byte order of the names without following links,
// skipping folders below the root that begin with "." or are named "scratch".
// Unreadable entries are passed over.
ClientFiles listClientFiles(const std::string& root);

}  // namespace vesk
