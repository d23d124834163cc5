#pragma once
// One launcher per game folder: two would write the same partial files and
// digest cache. The first takes the lock and keeps it for its life; a second
// one finds it taken and leaves the folder to the first.
#include <chrono>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/fs.h"
#include "common/own_folder.h"

namespace vesk {

// The launcher's own folder in `gameDir` (its lock and page address), which
// the listing of the client skips.
Result<OwnFolder> openLauncherFolder(const std::string& gameDir);

class GameFolderLock {
public:
    // Takes the lock of `gameDir` (`gameDir`/.vesk-launcher/lock, the folders
    // made when missing), trying again until `wait` has passed: a launcher
    // restarting in place may wait for the one it replaces. Empty when another
    // launcher holds it.
    static Result<std::optional<GameFolderLock>> take(const std::string& gameDir, std::chrono::milliseconds wait = {});

    // Lets it go before the process ends (a restart in place); the process's
    // end does it anyway.
    void release() { file_.reset(); }

private:
    explicit GameFolderLock(UniqueFd file) : file_(std::move(file)) {}
    UniqueFd file_;
};

}  // namespace vesk
