#pragma once
// The settings in force and launcher.json behind them, under a lock of their
// own: every reader gets a consistent copy, every change is saved whole.
#include <functional>
#include <mutex>
#include <string>

#include "host/config.h"

namespace vesk {

class SettingsStore {
public:
    // Settings at `path`; nothing is read before load().
    explicit SettingsStore(std::string path);

    // Reads the file; when it cannot be read, the defaults are written to it.
    void load();
    // A copy of the settings in force.
    Config snapshot() const;
    // Applies `change` and saves the file whole. A failed save is logged; the
    // settings in memory stay in force until the next save.
    void update(const std::function<void(Config&)>& change);

    // The game folder: "game_dir", or "game" beside launcher.json.
    std::string gameDir() const;
    const std::string& path() const { return path_; }

private:
    void save();  // under mu_

    const std::string path_;
    mutable std::mutex mu_;
    Config config_;
};

}  // namespace vesk
