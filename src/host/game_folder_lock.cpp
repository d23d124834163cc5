#include "host/game_folder_lock.h"

#include <thread>

namespace vesk {

Result<std::optional<GameFolderLock>> GameFolderLock::take(const std::string& gameDir, std::chrono::milliseconds wait) {
    // In a folder of its own, which the listing of the client skips.
    const std::string folder = joinPath(gameDir, ".vesk-launcher");
    if (auto err = makeFolders(folder)) return fail(*err);
    const std::string path = joinPath(folder, "lock");
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto file = lockFile(path);
        if (!file) return fail(file.error());
        if (*file) return std::optional<GameFolderLock>(GameFolderLock(std::move(**file)));
        if (std::chrono::steady_clock::now() >= giveUp) return std::optional<GameFolderLock>();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vesk
