/*
 * Opens the launcher's folder and polls for the lock file in it until a deadline.
 */
#include "host/game_folder_lock.h"

#include <thread>

namespace vesk {

Result<OwnFolder> openLauncherFolder(const std::string& gameDir) {
    return OwnFolder::open(joinPath(gameDir, ".vesk-launcher"));
}

Result<std::optional<GameFolderLock>> GameFolderLock::take(const std::string& gameDir, std::chrono::milliseconds wait) {
    auto folder = openLauncherFolder(gameDir);
    if (!folder) return fail(folder.error());
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto file = folder->lock("lock");
        if (!file) return fail(file.error());
        if (*file) return std::optional<GameFolderLock>(GameFolderLock(std::move(**file)));
        // Checked after an attempt, so a wait of zero still tries once. Empty means held
        // elsewhere; a real failure has already returned as an error, without a retry.
        if (std::chrono::steady_clock::now() >= giveUp) return std::optional<GameFolderLock>();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vesk
