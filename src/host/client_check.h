#pragma once
// The local client check used when patching is off: the game's files as they
// are, found by a walk of the game folder.
#include <cstdint>
#include <string>
#include <vector>

#include "host/config.h"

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

// The check's verdict: the game executable `Game` exists and the client folder
// (`GameDir`, else the executable's folder) holds files. `message` says what is
// missing when not `ok`.
struct ClientCheck {
    bool ok = false;
    std::string message;
    ClientFiles found;
};
ClientCheck checkClient(const Config& settings);

}  // namespace vesk
